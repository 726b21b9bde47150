// The judge's loop on POSIX systems: poll() on the server's descriptor and
// on a pipe that the signal handler writes to, so that a signal arriving at
// any moment ends the wait.
#include "judge/serverloop.h"

#include "judge/judgelog.h"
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

namespace {

// What the log still holds goes out as far as its readers take it now; a
// stopped judge does not wait for them.
void writeWhatCanBeWritten(JudgeLog &log)
{
    for (OutputQueue *queue : {&log.standardOutput(), &log.standardError()}) {
        while (queue->hasPending()) {
            pollfd output = {queue->descriptor(), POLLOUT, 0};
            if (poll(&output, 1, 0) != 1)
                break;
            queue->writeSome();
        }
    }
}

} // namespace

int serveUntilStopped(JudgeServer &server, JudgeLog &log)
{
    if (!makeStopPipe()) {
        std::fprintf(stderr, "vandrel-judge: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }
    OutputQueue *const outputs[2] = {&log.standardOutput(), &log.standardError()};
    for (;;) {
        // The log's outputs are watched only while they hold something.
        pollfd watched[4] = {{server.pollDescriptor(), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        nfds_t count = 2;
        OutputQueue *watchedOutputs[2] = {nullptr, nullptr};
        for (OutputQueue *queue : outputs) {
            if (queue->hasPending()) {
                watchedOutputs[count - 2] = queue;
                watched[count++] = {queue->descriptor(), POLLOUT, 0};
            }
        }
        const int ready = poll(watched, count, server.timeoutMs());
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "vandrel-judge: waiting for connections failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (watched[1].revents != 0) {
            writeWhatCanBeWritten(log);
            return 0;
        }
        for (nfds_t i = 2; i < count; ++i) {
            if (watched[i].revents != 0)
                watchedOutputs[i - 2]->writeSome();
        }
        log.tellDropped();
        server.service();
    }
}

} // namespace vandrel
