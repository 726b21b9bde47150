#include "tinyproxyprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

} // namespace

TinyProxyProcess::TinyProxyProcess() = default;

TinyProxyProcess::~TinyProxyProcess()
{
    stop();
}

void TinyProxyProcess::requireCredentials(const QByteArray &user, const QByteArray &password)
{
    user_ = user;
    password_ = password;
}

QString TinyProxyProcess::logFile() const
{
    return dir_.filePath(QStringLiteral("tinyproxy.log"));
}

bool TinyProxyProcess::start()
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty()) {
        error_ = QStringLiteral("tinyproxy is not installed");
        return false;
    }
    // The port is free when chosen but may be taken before tinyproxy binds
    // it; then tinyproxy exits and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOn(freeLoopbackPort()))
            return true;
    }
    return false;
}

bool TinyProxyProcess::startOn(quint16 port)
{
    stop();
    if (port == 0) {
        error_ = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    QFile::remove(logFile());
    const QString config = dir_.filePath(QStringLiteral("tinyproxy.conf"));
    QFile out(config);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = QStringLiteral("cannot write ") + config;
        return false;
    }
    // No ConnectPort line: CONNECT goes to any port.
    out.write("Port " + QByteArray::number(port)
              + "\n"
                "Listen 127.0.0.1\n"
                "Bind "
              + outgoingAddress().toLatin1()
              + "\n"
                "Allow 127.0.0.1\n"
                "Timeout 600\n"
                "MaxClients 1024\n"
                "ViaProxyName \""
              + viaName().toLatin1()
              + "\"\n"
                "LogFile \""
              + QFile::encodeName(logFile())
              + "\"\n"
                "LogLevel "
              + QByteArray(quietLog_ ? "Notice" : "Info") + "\n");
    if (!user_.isEmpty())
        out.write("BasicAuth " + user_ + ' ' + password_ + '\n');
    out.close();

    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("tinyproxy does not start: ") + process_.errorString();
        return false;
    }
    // Ready once its log says it listens (so the port is its own, not a
    // stranger's) and a connection goes through. A quiet log tells only
    // that the config is read; a port it could not have ends it at once.
    const QByteArray ready = quietLog_ ? "Reloading config file finished" : "listening on fd";
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            error_ = QStringLiteral("tinyproxy ended: ") + QString::fromLocal8Bit(process_.readAll());
            return false;
        }
        QFile log(logFile());
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains(ready)) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            if (socket.waitForConnected(1000)) {
                socket.abort();
                port_ = port;
                return true;
            }
        }
        QThread::msleep(20);
    }
    error_ = QStringLiteral("tinyproxy does not accept connections");
    stop();
    return false;
}

void TinyProxyProcess::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
    port_ = 0;
}
