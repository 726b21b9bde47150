#include "tinyproxyprocess.h"

#include <QFile>

TinyProxyProcess::TinyProxyProcess()
    : ServerProcess(QStringLiteral("tinyproxy"), QHostAddress(QHostAddress::LocalHost))
{
}

void TinyProxyProcess::requireCredentials(const QByteArray &user, const QByteArray &password)
{
    user_ = user;
    password_ = password;
}

QStringList TinyProxyProcess::prepare(quint16 port)
{
    QFile::remove(logFile());
    const QString config = filePath(QStringLiteral("tinyproxy.conf"));
    QFile out(config);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write ") + config);
        return {};
    }
    // No ConnectPort line: CONNECT goes to any port.
    out.write("Port " + QByteArray::number(port)
              + "\n"
                "Listen 127.0.0.1\n"
              + (bindOutgoing_ ? "Bind " + outgoingAddress().toLatin1() + "\n" : QByteArray())
              + "Allow 127.0.0.1\n"
                "Timeout 600\n"
                "MaxClients 1024\n"
                "ViaProxyName \""
              + viaName().toLatin1()
              + "\"\n"
                "LogFile \""
              + QFile::encodeName(logFile())
              + "\"\n"
                "LogLevel "
              + (quietLog_ ? "Notice" : "Info") + "\n");
    if (!user_.isEmpty())
        out.write("BasicAuth " + user_ + ' ' + password_ + '\n');
    if (upstream_ != 0)
        out.write("Upstream http 127.0.0.1:" + QByteArray::number(upstream_) + '\n');
    out.close();
    return {QStringLiteral("-d"), QStringLiteral("-c"), config};
}

bool TinyProxyProcess::answers(QTcpSocket &)
{
    // Its log says when the port is its own, not a stranger's; a quiet log
    // tells only that the config is read, and a port it could not have ends
    // it at once.
    return logText().contains(quietLog_ ? QStringLiteral("Reloading config file finished")
                                        : QStringLiteral("listening on fd"));
}
