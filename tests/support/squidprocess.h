#pragma once

#include "serverprocess.h"

// A real squid on 127.0.0.1, in the foreground, with its config, pid file,
// logs and shared memory names of its own in its folder; no cache. It lets
// in 127.0.0.1 only and connects onwards from outgoingAddress(), so a page
// it fetched shows the proxy as the caller. What it adds to a request is set
// before start(): X-Forwarded-For (squid's forwarded_for: "on" adds the
// client's address, "delete" removes any) and Via.
class SquidProcess : public ServerProcess
{
public:
    SquidProcess();
    ~SquidProcess() override; // stops it and removes its shared memory

    void setForwardedFor(const QString &mode) { forwardedFor_ = mode; }
    void setVia(bool on) { via_ = on; }
    QString logText() const override { return readFile(QStringLiteral("cache.log")); }

    static QString visibleName() { return QStringLiteral("vandrel-test-squid"); }
    static QString outgoingAddress() { return QStringLiteral("127.0.0.3"); }

protected:
    QStringList prepare(quint16 port) override;
    bool answers(QTcpSocket &socket) override;

private:
    void removeSharedMemory();

    QString forwardedFor_ = QStringLiteral("on");
    bool via_ = true;
    QString serviceName_;
};
