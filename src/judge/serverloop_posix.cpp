// The judge's loop on POSIX systems: poll() on the server's descriptor and
// on a pipe that the signal handler writes to, so that a signal arriving at
// any moment ends the wait.
#include "judge/serverloop.h"

#include "judge/judgeserver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vandrel {

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
    errno = saved;
}

bool makeStopPipe()
{
    if (pipe(stopPipe) != 0)
        return false;
    for (const int end : stopPipe) {
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed standard output must not end the server.
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    return true;
}

} // namespace

bool raiseOpenFileLimit(unsigned wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) ? wanted : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted;
}

int serveUntilStopped(JudgeServer &server)
{
    if (!makeStopPipe()) {
        std::fprintf(stderr, "vandrel-judge: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }
    for (;;) {
        pollfd watched[2] = {{server.pollDescriptor(), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        const int ready = poll(watched, 2, server.timeoutMs());
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "vandrel-judge: waiting for connections failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (watched[1].revents != 0)
            return 0;
        server.service();
    }
}

} // namespace vandrel
