#pragma once

#include "loopbackhttpserver.h"

#include <QByteArray>
#include <QString>
#include <QThread>

// The judge page (LoopbackHttpServer::echoPage with `keyPhrase`) served from
// a thread of its own, so that it takes no time from the run measured.
// Throws std::runtime_error when it cannot listen on 127.0.0.1.
class JudgeThread
{
public:
    explicit JudgeThread(const QByteArray &keyPhrase);
    ~JudgeThread();
    JudgeThread(const JudgeThread &) = delete;
    JudgeThread &operator=(const JudgeThread &) = delete;

    QString url(int n) const { return server_->url(QStringLiteral("/judge/%1").arg(n)); }
    quint16 port() const { return server_->port(); }

private:
    QThread thread_;
    LoopbackHttpServer *server_ = nullptr;
};
