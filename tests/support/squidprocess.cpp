#include "squidprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace {

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

QString findSquid()
{
    const QStringList places{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("squid"));
    return onPath.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("squid"), places) : onPath;
}

} // namespace

SquidProcess::SquidProcess() = default;

SquidProcess::~SquidProcess()
{
    stop();
}

QString SquidProcess::cacheLog() const
{
    return dir_.filePath(QStringLiteral("cache.log"));
}

bool SquidProcess::start()
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    if (findSquid().isEmpty()) {
        error_ = QStringLiteral("squid is not installed");
        return false;
    }
    // Run as root, squid turns into its own user, who must write here.
    if (geteuid() == 0)
        QFile::setPermissions(dir_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                  | QFile::WriteOther | QFile::ExeOther);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOn(freeLoopbackPort()))
            return true;
    }
    return false;
}

bool SquidProcess::startOn(quint16 port)
{
    stop();
    if (port == 0) {
        error_ = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    QFile::remove(cacheLog());
    // The service name keeps its shared memory apart from other squids'.
    serviceName_ = QStringLiteral("vandreltest%1x%2").arg(QCoreApplication::applicationPid()).arg(port);
    const QByteArray dir = QFile::encodeName(dir_.path());
    const QString config = dir_.filePath(QStringLiteral("squid.conf"));
    QFile out(config);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = QStringLiteral("cannot write ") + config;
        return false;
    }
    QByteArray text = "http_port 127.0.0.1:" + QByteArray::number(port) + "\n";
    text += "pid_filename " + dir + "/squid.pid\n";
    text += "cache_log " + dir + "/cache.log\n";
    text += "coredump_dir " + dir + "\n";
    text += "access_log none\n"
            "cache_store_log none\n"
            "cache deny all\n"
            "cache_mem 0 MB\n"
            "memory_cache_shared off\n"
            "netdb_filename none\n"
            "pinger_enable off\n"
            "shutdown_lifetime 0 seconds\n"
            // Any name it had to look up would go to loopback, nowhere else.
            "dns_nameservers 127.0.0.1\n"
            "acl local src 127.0.0.1/32\n"
            "http_access allow local\n"
            "http_access deny all\n";
    text += "tcp_outgoing_address " + outgoingAddress().toLatin1() + "\n";
    text += "visible_hostname " + visibleName().toLatin1() + "\n";
    text += "forwarded_for " + forwardedFor_.toLatin1() + "\n";
    text += QByteArray("via ") + (via_ ? "on" : "off") + "\n";
    if (geteuid() == 0)
        text += "cache_effective_user proxy\n";
    out.write(text);
    out.close();

    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(findSquid(),
                   {QStringLiteral("-N"), QStringLiteral("-n"), serviceName_, QStringLiteral("-f"), config});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("squid does not start: ") + process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            QFile log(cacheLog());
            log.open(QIODevice::ReadOnly);
            error_ = QStringLiteral("squid ended: ") + QString::fromLocal8Bit(process_.readAll() + log.readAll());
            return false;
        }
        QFile log(cacheLog());
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains("Accepting HTTP Socket connections")) {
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
    error_ = QStringLiteral("squid does not accept connections");
    stop();
    return false;
}

void SquidProcess::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        // Asked to stop, squid removes its shared memory itself.
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    if (!serviceName_.isEmpty()) {
        QDir shm(QStringLiteral("/dev/shm"));
        for (const QString &name : shm.entryList({serviceName_ + QStringLiteral("-*")}, QDir::Files))
            shm.remove(name);
    }
    port_ = 0;
}
