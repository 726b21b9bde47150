#pragma once

#include "serverprocess.h"

// A real dante-server (danted) in the foreground: SOCKS4 and SOCKS5 without
// authentication, for clients on 127.0.0.0/8 only, connecting onwards from
// outgoingAddress(). Runs as whoever runs the test, root included. Dante does
// not speak SOCKS4a: it takes such a request for one to an address.
class DanteProcess : public ServerProcess
{
public:
    DanteProcess();
    QString logText() const override { return readFile(QStringLiteral("danted.log")); }

    static QString outgoingAddress() { return QStringLiteral("127.0.0.5"); }

protected:
    QStringList prepare(quint16 port) override;
    bool answers(QTcpSocket &socket) override;
};
