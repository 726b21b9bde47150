/*
 * Supplies the command line and the SOCKS5 probe for a microsocks server run through
 * ServerProcess. Credentials change both: the arguments demand them, and the probe expects the
 * password method to be picked.
 */
#include "microsocksprocess.h"

#include <QTcpSocket>

MicrosocksProcess::MicrosocksProcess(const QHostAddress &address)
    : ServerProcess(QStringLiteral("microsocks"), address)
{
}

void MicrosocksProcess::requireCredentials(const QByteArray &user, const QByteArray &password)
{
    user_ = user;
    password_ = password;
}

QStringList MicrosocksProcess::prepare(quint16 port)
{
    QStringList arguments{QStringLiteral("-i"),  address().toString(), QStringLiteral("-p"),
                          QString::number(port), QStringLiteral("-b"), outgoingAddress()};
    if (!user_.isEmpty())
        arguments << QStringLiteral("-u") << QString::fromLocal8Bit(user_) << QStringLiteral("-P")
                  << QString::fromLocal8Bit(password_);
    return arguments;
}

bool MicrosocksProcess::answers(QTcpSocket &socket)
{
    // A SOCKS5 greeting offering the one method it should pick.
    const char method = user_.isEmpty() ? '\x00' : '\x02';
    // Sends 05 01 00 and expects 05 00, or with a user name sends 05 01 02 and expects 05 02.
    return exchange(socket, QByteArray("\x05\x01", 2) + method, QByteArray("\x05", 1) + method);
}
