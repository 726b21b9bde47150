#pragma once

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

// A port on 127.0.0.1 that never takes a connection: the system completes
// connections into its listen backlog, where they wait unanswered, until the
// backlog is full; later connection attempts get no answer at all.
class BacklogListener
{
public:
    explicit BacklogListener(int backlog);
    bool listen();
    quint16 port() const { return server_.serverPort(); }
    QByteArray portText() const { return QByteArray::number(server_.serverPort()); }
    // Fills the backlog with connections of its own, so that the next
    // connection attempt hangs. False when they did not all connect.
    bool fill();

private:
    int backlog_;
    QTcpServer server_;
    std::vector<std::unique_ptr<QTcpSocket>> fillers_;
};
