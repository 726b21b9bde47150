#include "judgethread.h"

#include <stdexcept>

JudgeThread::JudgeThread(const QByteArray &keyPhrase)
{
    thread_.start();
    server_ = new LoopbackHttpServer(LoopbackHttpServer::echoPage(keyPhrase));
    server_->moveToThread(&thread_);
    bool listening = false;
    QMetaObject::invokeMethod(
        server_, [&] { listening = server_->listen(); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        QMetaObject::invokeMethod(server_, &QObject::deleteLater);
        thread_.quit();
        thread_.wait();
        throw std::runtime_error("the judge page cannot listen on 127.0.0.1");
    }
}

JudgeThread::~JudgeThread()
{
    QMetaObject::invokeMethod(server_, &QObject::deleteLater);
    thread_.quit();
    thread_.wait();
}
