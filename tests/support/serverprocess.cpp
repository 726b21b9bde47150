/*
 * Runs an external server program for a test. start() picks a free port and hands it to startOn(),
 * which stops any earlier run, gets the arguments from the subclass's prepare(), launches the
 * program and polls it over TCP until answers() accepts it. Each failure goes through fail() to
 * errorString(), and port_ is non-zero only between a successful startOn() and the next stop().
 * The free functions at the end probe ports and make one blocking exchange.
 */
#include "serverprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#ifdef Q_OS_LINUX
#  include <csignal>

#  include <sys/prctl.h>
#endif

ServerProcess::ServerProcess(QString program, QHostAddress address)
    : program_(std::move(program))
    , address_(std::move(address))
{
}

ServerProcess::~ServerProcess()
{
    // The process must be gone before dir_ is destroyed, which deletes the folder the server
    // writes in. stop() calls no virtual method, so it still works once the subclass part is gone.
    stop();
}

bool ServerProcess::start()
{
    if (!dir_.isValid()) {
        fail(QStringLiteral("cannot make a temporary folder"));
        return false;
    }
    // The second search covers the sbin folders, which an ordinary user's PATH may leave out.
    if (QStandardPaths::findExecutable(program_).isEmpty()
        && QStandardPaths::findExecutable(program_, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty()) {
        fail(program_ + QStringLiteral(" is not installed (scripts/install-deps installs it)"));
        return false;
    }
    // The port is free when chosen but may be taken before the server binds
    // it; then the server exits and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Any failure is retried, not just a lost port, so errorString() tells of the last
        // attempt.
        if (startOn(freePort(address_)))
            return true;
    }
    return false;
}

bool ServerProcess::startOn(quint16 port)
{
    stop();
    if (port == 0) {
        fail(QStringLiteral("no free port on ") + address_.toString());
        return false;
    }
    const QStringList arguments = prepare(port);
    if (arguments.isEmpty())
        return false;
    QString program = QStandardPaths::findExecutable(program_);
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(program_, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    process_.setWorkingDirectory(dir_.path());
    process_.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    // A test that crashes or is killed takes its servers with it, instead of
    // leaving them on their ports (a PostgreSQL server, its data folder).
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000)) {
        fail(program_ + QStringLiteral(" does not start: ") + process_.errorString());
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Checked first in each round, so a server that exits early is reported at once with its
        // output, not after the full 20 seconds.
        if (process_.state() != QProcess::Running) {
            fail(program_ + QStringLiteral(" ended: ") + QString::fromLocal8Bit(process_.readAll()) + logText());
            return false;
        }
        // A new socket each round, since answers() may have exchanged bytes on the last one.
        QTcpSocket socket;
        socket.connectToHost(address_, port);
        // Still running once it answered: the port is its own.
        if (socket.waitForConnected(1000) && answers(socket) && process_.state() == QProcess::Running) {
            socket.abort();
            port_ = port;
            return true;
        }
        QThread::msleep(20);
    }
    fail(program_ + QStringLiteral(" does not accept connections: ") + QString::fromLocal8Bit(process_.readAll())
         + logText());
    stop();
    return false;
}

void ServerProcess::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        // Politely first: some servers take their helper processes with them.
        process_.terminate();
        // Each wait may take 10 seconds, so a stubborn server can hold stop() for 20.
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    port_ = 0;
}

bool ServerProcess::answers(QTcpSocket &)
{
    return true;
}

QString ServerProcess::readFile(const QString &name) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

quint16 freePort(const QHostAddress &address)
{
    // The probe closes when it goes out of scope, which frees the port for the server but also for
    // anyone else.
    QTcpServer probe;
    if (!probe.listen(address, 0))
        return 0;
    return probe.serverPort();
}

bool ipv6LoopbackAvailable()
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHostIPv6), 0);
}

bool exchange(QTcpSocket &socket, const QByteArray &request, const QByteArray &expected)
{
    socket.write(request);
    if (!socket.waitForBytesWritten(2000))
        return false;
    QByteArray reply;
    // A reply may come in pieces: 2 expected bytes sent one by one take two rounds, each with its
    // own 2 seconds. Bytes beyond the expected ones are read and dropped.
    while (reply.size() < expected.size()) {
        if (!socket.waitForReadyRead(2000))
            return false;
        reply += socket.readAll();
    }
    return reply.startsWith(expected);
}
