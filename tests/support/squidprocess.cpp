/*
 * Runs squid through ServerProcess. prepare() turns the settings into a new squid.conf, with a
 * password file when credentials are demanded, and answers() watches cache.log for the line that
 * says squid is listening. prepare() runs for every start attempt, so settings changed between two
 * starts count from the second one. The service name ties a run to its files in /dev/shm, which
 * are cleared before the next run and at destruction.
 */
#include "squidprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

SquidProcess::SquidProcess()
    : ServerProcess(QStringLiteral("squid"), QHostAddress(QHostAddress::LocalHost))
{
}

SquidProcess::~SquidProcess()
{
    // Stopped here and not left to the base destructor, because the shared memory may be removed
    // only once squid has ended.
    stop();
    removeSharedMemory();
}

// The old shared memory is removed first, while serviceName_ still holds the earlier run's name.
// Process 4321 on port 40001 then becomes "vandreltest4321x40001".
QStringList SquidProcess::prepare(quint16 port)
{
    // What a squid of an earlier attempt left behind.
    removeSharedMemory();
    // An old log would still hold the line answers() looks for, and a squid not yet listening
    // would pass as ready.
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
            "acl local src 127.0.0.0/8\n";
    // Squid takes the first http_access rule that matches, so this denial and the one for
    // credentials must stand before "allow local".
    if (connectOnly_)
        text += "acl tunnel method CONNECT\n"
                "http_access deny !tunnel\n";
    if (!user_.isEmpty()) {
        const QByteArray passwords = dir + "/passwords";
        QFile file(filePath(QStringLiteral("passwords")));
        // Digest keeps this plain user:password line; for Basic it is replaced below by one with
        // the hash.
        QByteArray line = user_ + ':' + password_;
        if (auth_ == Auth::Basic) {
            // basic_ncsa_auth reads htpasswd lines: the password hashed.
            QProcess hash;
            hash.start(QStringLiteral("openssl"),
                       {QStringLiteral("passwd"), QStringLiteral("-apr1"), QString::fromLatin1(password_)});
            // An openssl that cannot be started ends here too, as waitForFinished() is then false.
            if (!hash.waitForFinished(20000) || hash.exitCode() != 0) {
                fail(QStringLiteral("openssl passwd does not hash the password"));
                return {};
            }
            line = user_ + ':' + hash.readAllStandardOutput().trimmed();
        }
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line + '\n') < 0) {
            fail(QStringLiteral("cannot write ") + file.fileName());
            return {};
        }
        // Closed so that the line is on disk before squid's helper reads it.
        file.close();
        if (auth_ == Auth::Basic)
            text += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + passwords
                + "\n"
                  "auth_param basic realm vandrel-test\n";
        else
            text += "auth_param digest program /usr/lib/squid/digest_file_auth " + passwords
                + "\n"
                  "auth_param digest realm vandrel-test\n";
        text += "acl users proxy_auth REQUIRED\n"
                "http_access deny !users\n";
    }
    // These come last: a loopback caller that passed the denials above is let in, and everyone
    // else is turned away.
    text += "http_access allow local\n"
            "http_access deny all\n";
    for (const QByteArray &name : std::as_const(removed_))
        text += "request_header_access " + name + " deny all\n";
    // The quotes let a value hold spaces.
    for (const auto &[name, value] : std::as_const(added_))
        text += "request_header_add " + name + " \"" + value + "\" all\n";
    text += "tcp_outgoing_address " + outgoingAddress().toLatin1() + "\n";
    text += "visible_hostname " + visibleName().toLatin1() + "\n";
    text += "forwarded_for " + forwardedFor_.toLatin1() + "\n";
    text += QByteArray("via ") + (via_ ? "on" : "off") + "\n";
    // The user squid changes to when started as root, for whom the folder was opened above.
    if (geteuid() == 0)
        text += "cache_effective_user proxy\n";
    out.write(text);
    out.close();
    // -N keeps squid in the foreground as the very process QProcess started, so terminate()
    // reaches it; -n passes the service name.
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
    // The dash ends the port number, so the pattern for "x4000" leaves the files of "x40001"
    // alone.
    for (const QString &name : shm.entryList({serviceName_ + QStringLiteral("-*")}, QDir::Files))
        shm.remove(name);
}
