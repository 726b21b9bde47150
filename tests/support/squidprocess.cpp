#include "squidprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

SquidProcess::SquidProcess()
    : ServerProcess(QStringLiteral("squid"), QHostAddress(QHostAddress::LocalHost))
{
}

SquidProcess::~SquidProcess()
{
    stop();
    removeSharedMemory();
}

QStringList SquidProcess::prepare(quint16 port)
{
    // What a squid of an earlier attempt left behind.
    removeSharedMemory();
    QFile::remove(filePath(QStringLiteral("cache.log")));
    // Run as root, squid turns into its own user, who must write here.
    if (geteuid() == 0)
        QFile::setPermissions(folder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                  | QFile::WriteOther | QFile::ExeOther);
    // The service name keeps its shared memory apart from other squids'.
    serviceName_ = QStringLiteral("vandreltest%1x%2").arg(QCoreApplication::applicationPid()).arg(port);
    const QByteArray dir = QFile::encodeName(folder());
    const QString config = filePath(QStringLiteral("squid.conf"));
    QFile out(config);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write ") + config);
        return {};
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
    return {QStringLiteral("-N"), QStringLiteral("-n"), serviceName_, QStringLiteral("-f"), config};
}

bool SquidProcess::answers(QTcpSocket &)
{
    // Its log says when the port is its own, not a stranger's.
    return logText().contains(QStringLiteral("Accepting HTTP Socket connections"));
}

void SquidProcess::removeSharedMemory()
{
    // Asked to stop, squid removes its shared memory itself; a killed one
    // leaves it.
    if (serviceName_.isEmpty())
        return;
    QDir shm(QStringLiteral("/dev/shm"));
    for (const QString &name : shm.entryList({serviceName_ + QStringLiteral("-*")}, QDir::Files))
        shm.remove(name);
}
