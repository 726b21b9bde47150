/*
 * Wraps the socket, descriptor-limit and signal calls that differ between Windows and POSIX
 * systems. A stop signal travels through a process-wide pipe: watchStopSignals() creates it and
 * installs the handler, the handler writes the signal's number into it, and takeStopSignal() reads
 * that number back in ordinary code. unwatchStopSignals() ends the arrangement, after which
 * watching can start afresh.
 */
#include "core/system/platform.h"

#if defined(Q_OS_WIN)
#  include <winsock2.h>
#else
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#if defined(Q_OS_LINUX)
#  include <QDir>
#endif

namespace vandrel {

bool curlSocketIsConnected(curl_socket_t socket)
{
    // getpeername() only answers for a connected socket; unlike
    // getsockopt(SO_ERROR) it does not consume a failed connect's error.
    sockaddr_storage peer{};
#if defined(Q_OS_WIN)
    int length = int(sizeof peer);
#else
    socklen_t length = sizeof peer;
#endif
    return getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}

int closeCurlSocket(curl_socket_t socket)
{
#if defined(Q_OS_WIN)
    return closesocket(socket);
#else
    return close(socket);
#endif
}

curl_socket_t openCurlSocket(int family, int type, int protocol)
{
    return ::socket(family, type, protocol);
}

bool raiseOpenFileLimit(qint64 wanted)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(wanted);
    return true;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted < 0;
    // A negative `wanted` asks for as much as the hard limit gives, and then whatever is reached
    // counts as enough.
    const auto allows = [wanted](rlim_t soft) { return wanted < 0 || soft == RLIM_INFINITY || soft >= rlim_t(wanted); };
    if (limit.rlim_cur == limit.rlim_max || (wanted >= 0 && allows(limit.rlim_cur)))
        return allows(limit.rlim_cur);
    // The soft limit can go no higher than the hard one: wanting 8192 under a hard limit of 4096
    // sets 4096 and returns false.
    const rlim_t soft = wanted < 0 || (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < rlim_t(wanted))
        ? limit.rlim_max
        : rlim_t(wanted);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = soft;
    return allows(setrlimit(RLIMIT_NOFILE, &limit) == 0 ? soft : before);
#endif
}

#if !defined(Q_OS_WIN)
namespace {

int stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t stopSeen = 0;
volatile std::sig_atomic_t secondStopEnds = 0;

extern "C" void vandrelOnStopSignal(int signal)
{
    // Both signals are blocked while either handler runs (see sa_mask), so
    // the test and the store below cannot interleave.
    if (secondStopEnds != 0 && stopSeen != 0)
        _exit(128 + signal);
    stopSeen = signal;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // write() may change errno, which the interrupted code might be about to read.
    const int savedErrno = errno;
    // The pipe does not block, so when it is full the byte is dropped and the handler still
    // returns.
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

extern "C" void vandrelOnLateStopSignal(int signal)
{
    // The shell's convention for death by signal: SIGINT, 2, gives 130. _exit() may be called from
    // a handler, exit() may not.
    _exit(128 + signal);
}

void handleStopSignals(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // Lets interrupted system calls such as read() resume where the system supports it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace
#endif

int watchStopSignals(bool secondEnds)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(secondEnds);
    return -1;
#else
    // A repeated call returns the same pipe and leaves the first call's `secondEnds` in force.
    if (stopPipe[0] >= 0)
        return stopPipe[0];
    if (pipe(stopPipe) != 0)
        return -1;
    for (const int end : stopPipe) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    // Both flags are set before the handlers go in, as a signal may arrive at once.
    stopSeen = 0;
    secondStopEnds = secondEnds ? 1 : 0;
    handleStopSignals(vandrelOnStopSignal);
    return stopPipe[0];
#endif
}

int takeStopSignal()
{
#if defined(Q_OS_WIN)
    return 0;
#else
    unsigned char byte = 0;
    // An empty pipe makes read() fail at once, which gives 0.
    return stopPipe[0] >= 0 && read(stopPipe[0], &byte, 1) == 1 ? int(byte) : 0;
#endif
}

void unwatchStopSignals(bool exitOnSignal)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(exitOnSignal);
#else
    if (exitOnSignal) {
        handleStopSignals(vandrelOnLateStopSignal);
    } else {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
    }
    // Closed only after the handlers have changed, so a late signal does not write to a closed
    // descriptor. The -1 lets watchStopSignals() make a new pipe.
    for (int &end : stopPipe) {
        if (end >= 0)
            close(end);
        end = -1;
    }
#endif
}

// With these ignored, the write itself fails with an error instead of the signal ending the
// process.
void ignoreWriteSignals()
{
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

qint64 openFilesLeft()
{
#if defined(Q_OS_WIN)
    // Sockets on Windows are not bound by the C runtime's file limit.
    return -1;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    const qint64 soft = qint64(limit.rlim_cur);
#  if defined(Q_OS_LINUX)
    // Every entry of /proc/self/fd is an open descriptor.
    const qint64 open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
#  else
    qint64 open = 0;
    // The cap keeps the loop short under a very high limit.
    for (int fd = 0; fd < soft && fd < 65536; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            ++open;
    }
#  endif
    return soft - open;
#endif
}

} // namespace vandrel
