#pragma once

#include "serverprocess.h"

// A real microsocks: SOCKS5, without or with a user name and password. It
// connects onwards from outgoingAddress(), so a page it fetched shows it as
// the caller.
class MicrosocksProcess : public ServerProcess
{
public:
    // Listens on `address` (127.0.0.1 unless told; ::1 works as well).
    explicit MicrosocksProcess(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Demands these credentials; call before start().
    void requireCredentials(const QByteArray &user, const QByteArray &password);

    static QString outgoingAddress() { return QStringLiteral("127.0.0.4"); }

protected:
    QStringList prepare(quint16 port) override;
    bool answers(QTcpSocket &socket) override;

private:
    QByteArray user_, password_;
};
