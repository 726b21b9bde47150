#include "danteprocess.h"

#include <QFile>
#include <QTcpSocket>

DanteProcess::DanteProcess()
    : ServerProcess(QStringLiteral("danted"), QHostAddress(QHostAddress::LocalHost))
{
}

QStringList DanteProcess::prepare(quint16 port)
{
    const QString config = filePath(QStringLiteral("danted.conf"));
    QFile out(config);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write ") + config);
        return {};
    }
    // No user.* lines: dante then stays the user it was started as, which
    // works for root and for anyone else alike.
    out.write("logoutput: " + QFile::encodeName(filePath(QStringLiteral("danted.log")))
              + "\n"
                "internal: 127.0.0.1 port = "
              + QByteArray::number(port) + "\nexternal: " + outgoingAddress().toLatin1()
              + "\n"
                "socksmethod: none\n"
                "clientmethod: none\n"
                "client pass {\n"
                "  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                "}\n"
                "socks pass {\n"
                "  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                "  command: connect\n"
                "  protocol: tcp\n"
                "}\n");
    out.close();
    // One process to serve, the pid file in the folder (not /var/run).
    return {QStringLiteral("-f"), config,
            QStringLiteral("-p"), filePath(QStringLiteral("danted.pid")),
            QStringLiteral("-N"), QStringLiteral("1")};
}

bool DanteProcess::answers(QTcpSocket &socket)
{
    return exchange(socket, QByteArray("\x05\x01\x00", 3), QByteArray("\x05\x00", 2));
}
