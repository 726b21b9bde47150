#include "backloglistener.h"

#include <QHostAddress>

BacklogListener::BacklogListener(int backlog)
    : backlog_(backlog)
{
}

bool BacklogListener::listen()
{
    server_.setListenBacklogSize(backlog_);
    if (!server_.listen(QHostAddress::LocalHost))
        return false;
    // Nothing is ever taken out of the backlog.
    server_.pauseAccepting();
    return true;
}

bool BacklogListener::fill()
{
    // The system keeps one connection more than the backlog asks for.
    for (int i = 0; i <= backlog_; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port());
        if (!socket->waitForConnected(5000))
            return false;
        fillers_.push_back(std::move(socket));
    }
    return true;
}
