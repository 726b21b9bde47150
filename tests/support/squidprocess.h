#pragma once

#include "serverprocess.h"

#include <QByteArray>
#include <QList>
#include <QPair>

// A real squid on 127.0.0.1, in the foreground, with its config, pid file,
// logs and shared memory names of its own in its folder; no cache. It lets
// in loopback callers only and connects onwards from outgoingAddress(), so a page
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
    // Demands these credentials, by Basic (basic_ncsa_auth) or Digest
    // (digest_file_auth), answering 407 without them.
    enum class Auth { Basic, Digest };
    void requireCredentials(Auth scheme, const QByteArray &user, const QByteArray &password)
    {
        auth_ = scheme;
        user_ = user;
        password_ = password;
    }
    // Passes on nothing but CONNECT (to any port): a plain GET gets 403.
    void setConnectOnly(bool on) { connectOnly_ = on; }
    // Removes a header from every request it passes on (request_header_access).
    void removeRequestHeader(const QByteArray &name) { removed_.append(name); }
    // Adds a header line to every request it passes on (request_header_add).
    void addRequestHeader(const QByteArray &name, const QByteArray &value) { added_.append({name, value}); }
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
    Auth auth_ = Auth::Basic;
    QByteArray user_, password_;
    bool connectOnly_ = false;
    QList<QPair<QByteArray, QByteArray>> added_;
    QList<QByteArray> removed_;
    QString serviceName_;
};
