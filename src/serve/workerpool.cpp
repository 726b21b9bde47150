#include "serve/workerpool.h"

#include "core/system/socketwatcher.h"
#include "serve/listener.h"
#include "serve/metricsmerge.h"
#include "serve/metricssession.h"
#include "serve/socketio.h"
#include "serve/streamsocket.h"
#include "serve/workerchannel.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vandrel::serve {

namespace {

// The descriptors a worker inherits, as it finds them.
constexpr int ControlFd = 3;
constexpr int HttpFd = 4;
constexpr int SocksFd = 5;
// A worker that ends sooner than this after its start waits as long before
// the next one, so that one failing at once does not spin.
constexpr int QuickEndMs = 1000;
// How long the metrics wait for a worker's figures.
constexpr int FiguresWaitMs = 2000;

QString errorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Moved above the descriptors a worker is given, so that dup2 onto them
// never meets itself.
int above(int descriptor)
{
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
    close(descriptor);
    return moved;
}

QString howEnded(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    return QStringLiteral("status %1").arg(WEXITSTATUS(status));
}

} // namespace

WorkerPool::WorkerPool(const ServeOptions &options, QStringList arguments, int count, QObject *parent)
    : QObject(parent)
    , options_(options)
    , arguments_(std::move(arguments))
    , workers_(size_t(count))
    , watcher_(std::make_shared<SocketWatcher>())
{
    figuresWait_.setSingleShot(true);
    figuresWait_.setInterval(FiguresWaitMs);
    connect(&figuresWait_, &QTimer::timeout, this, &WorkerPool::answer);
}

WorkerPool::~WorkerPool()
{
    for (Worker &w : workers_) {
        delete w.exit;
        delete w.reader;
        if (w.pid > 0) {
            kill(pid_t(w.pid), SIGTERM);
            waitpid(pid_t(w.pid), nullptr, 0);
        }
        if (w.pidfd >= 0)
            close(w.pidfd);
        if (w.control >= 0)
            close(w.control);
    }
    closeDescriptor(http_);
    closeDescriptor(socks_);
}

quint16 WorkerPool::metricsPort() const
{
    return metrics_ ? metrics_->port() : 0;
}

bool WorkerPool::openFront(const ListenAddress &address, const QString &text, int &descriptor, quint16 &port,
                           QString *error)
{
    const int listening = listenOn(address, error);
    if (listening < 0) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(text, *error);
        return false;
    }
    descriptor = above(listening);
    port = boundPort(descriptor);
    return true;
}

bool WorkerPool::start(QString *error)
{
    if (!openFront(options_.listen, options_.listenText, http_, httpPort_, error))
        return false;
    if (options_.socksListen && !openFront(*options_.socksListen, options_.socksListenText, socks_, socksPort_, error))
        return false;
    if (options_.metrics) {
        metrics_ = new Listener(this);
        if (!metrics_->listen(*options_.metrics)) {
            *error = QStringLiteral("cannot listen on %1: %2").arg(options_.metricsText, metrics_->errorString());
            return false;
        }
        connect(metrics_, &Listener::accepted, this, [this](int descriptor, const QByteArray &peer) {
            auto *session = new MetricsSession(
                new StreamSocket(descriptor, peer, watcher_), [this](const MetricsReply &reply) { askFigures(reply); },
                options_.headTimeout, this);
            connect(session, &MetricsSession::finished, session, &QObject::deleteLater);
            session->start();
        });
    }
    for (size_t i = 0; i < workers_.size(); ++i)
        if (!spawn(i, error))
            return false;
    return true;
}

bool WorkerPool::spawn(size_t index, QString *error)
{
    Worker &w = workers_[index];
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = QStringLiteral("cannot start a worker: %1").arg(errorText());
        return false;
    }
    const int mine = above(pair[0]);
    const int theirs = above(pair[1]);

    WorkerRole role;
    role.index = int(index);
    role.parent = getpid();
    role.control = ControlFd;
    role.http = HttpFd;
    role.socks = socks_ < 0 ? -1 : SocksFd;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, ControlFd);
    posix_spawn_file_actions_adddup2(&actions, http_, HttpFd);
    if (socks_ >= 0)
        posix_spawn_file_actions_adddup2(&actions, socks_, SocksFd);

    std::vector<QByteArray> argumentBytes;
    for (const QString &a : arguments_)
        argumentBytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argumentBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    const QByteArray prefix = QByteArray(WorkerVariable) + '=';
    for (char **e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith(prefix))
            environmentBytes.emplace_back(*e);
    environmentBytes.push_back(prefix + workerRoleText(role));
    std::vector<char *> envp;
    for (QByteArray &e : environmentBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(theirs);
    if (spawned != 0) {
        close(mine);
        errno = spawned;
        *error = QStringLiteral("cannot start a worker: %1").arg(errorText());
        return false;
    }
    w.pid = pid;
    w.control = mine;
    w.started.start();
    // A descriptor that turns readable when the worker ends (Linux 5.3).
    w.pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (w.pidfd < 0) {
        *error = QStringLiteral("cannot watch a worker: %1").arg(errorText());
        return false;
    }
    w.exit = new QSocketNotifier(qintptr(w.pidfd), QSocketNotifier::Read);
    connect(w.exit, &QSocketNotifier::activated, this, [this, index] { ended(index); });
    fcntl(w.control, F_SETFL, fcntl(w.control, F_GETFL) | O_NONBLOCK);
    w.in.clear();
    w.wanted = -1;
    w.asked = false;
    w.awaited = false;
    w.figures.clear();
    w.reader = new QSocketNotifier(qintptr(w.control), QSocketNotifier::Read);
    connect(w.reader, &QSocketNotifier::activated, this, [this, index] { readFigures(index); });
    return true;
}

void WorkerPool::ended(size_t index)
{
    Worker &w = workers_[index];
    int status = 0;
    if (waitpid(pid_t(w.pid), &status, WNOHANG) <= 0)
        return;
    w.exit->deleteLater();
    w.exit = nullptr;
    close(w.pidfd);
    w.pidfd = -1;
    readFigures(index); // an answer it sent before it ended
    delete w.reader;
    w.reader = nullptr;
    close(w.control);
    w.control = -1;
    if (!w.figures.isEmpty())
        retired_ = mergeMetrics({retired_, cumulativeFamilies(w.figures)});
    w.figures.clear();
    w.asked = false;
    w.awaited = false;
    const qint64 pid = w.pid;
    w.pid = -1;
    if (stopping_) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed_ = true;
            Q_EMIT message(
                QStringLiteral("worker %1 (process %2) ended: %3").arg(index).arg(pid).arg(howEnded(status)));
        }
        for (const Worker &other : workers_)
            if (other.pid > 0)
                return;
        Q_EMIT finished(failed_ ? 1 : 0);
        return;
    }
    answerIfComplete();
    Q_EMIT message(
        QStringLiteral("worker %1 (process %2) ended: %3; starting another").arg(index).arg(pid).arg(howEnded(status)));
    const auto again = [this, index] {
        if (stopping_)
            return;
        QString error;
        if (!spawn(index, &error))
            Q_EMIT message(error);
    };
    if (w.started.elapsed() < QuickEndMs)
        QTimer::singleShot(QuickEndMs, this, again);
    else
        again();
}

void WorkerPool::stop()
{
    if (stopping_)
        return;
    stopping_ = true;
    bool any = false;
    for (const Worker &w : workers_) {
        if (w.pid > 0) {
            kill(pid_t(w.pid), SIGTERM);
            any = true;
        }
    }
    if (!any)
        QTimer::singleShot(0, this, [this] { Q_EMIT finished(failed_ ? 1 : 0); });
}

void WorkerPool::askFigures(const MetricsReply &reply)
{
    waiting_.push_back(reply);
    if (figuresWait_.isActive())
        return; // the figures being gathered serve this one too
    for (Worker &w : workers_) {
        if (w.control < 0)
            continue;
        // One still owes the answer to an earlier question: that answer
        // will do.
        if (!w.asked && send(w.control, "\n", 1, MSG_NOSIGNAL) != 1)
            continue;
        w.asked = true;
        w.awaited = true;
    }
    figuresWait_.start();
    answerIfComplete();
}

void WorkerPool::readFigures(size_t index)
{
    Worker &w = workers_[index];
    if (w.control < 0)
        return;
    for (;;) {
        char chunk[65536];
        const ssize_t got = recv(w.control, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Closed, or an error: the worker's end (its pidfd) says the rest.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                w.reader->setEnabled(false);
            break;
        }
        w.in.append(chunk, got);
    }
    for (;;) {
        if (w.wanted < 0) {
            const qsizetype end = w.in.indexOf('\n');
            if (end < 0)
                break;
            bool ok = false;
            w.wanted = w.in.left(end).toLongLong(&ok);
            w.in.remove(0, end + 1);
            if (!ok || w.wanted < 0) {
                // Not an answer as the channel gives them: read nothing more.
                w.reader->setEnabled(false);
                w.in.clear();
                w.wanted = -1;
                break;
            }
        }
        if (w.in.size() < w.wanted)
            break;
        w.figures = w.in.left(w.wanted);
        w.in.remove(0, w.wanted);
        w.wanted = -1;
        w.asked = false;
        w.awaited = false;
    }
    answerIfComplete();
}

void WorkerPool::answerIfComplete()
{
    if (!figuresWait_.isActive())
        return;
    for (const Worker &w : workers_)
        if (w.awaited)
            return;
    answer();
}

void WorkerPool::answer()
{
    figuresWait_.stop();
    QList<QByteArray> texts;
    int running = 0;
    for (Worker &w : workers_) {
        w.awaited = false;
        if (w.control < 0)
            continue;
        ++running;
        if (!w.figures.isEmpty())
            texts += w.figures;
    }
    if (!retired_.isEmpty())
        texts += retired_;
    const QByteArray text = mergeMetrics(texts)
        + "# HELP vandrel_serve_workers Worker processes running.\n# TYPE vandrel_serve_workers gauge\n"
          "vandrel_serve_workers "
        + QByteArray::number(running) + '\n';
    const std::vector<MetricsReply> replies = std::exchange(waiting_, {});
    for (const MetricsReply &reply : replies)
        reply(text);
}

} // namespace vandrel::serve
