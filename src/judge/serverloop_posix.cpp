// The judge's loop on POSIX systems: poll() on the server's descriptor and
// on the core's stop-signal pipe, so that a signal arriving at any moment
// ends the wait.
#include "judge/serverloop.h"

#include "core/system/platform.h"
#include "judge/judgelog.h"
#include "judge/judgeserver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>

namespace vandrel {

namespace {

// A closed standard output must not end the server.
void ignoreBrokenPipes()
{
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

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
    const int stopPipe = watchStopSignals(false);
    if (stopPipe < 0) {
        std::fprintf(stderr, "vandrel-judge: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }
    ignoreBrokenPipes();
    OutputQueue *const outputs[2] = {&log.standardOutput(), &log.standardError()};
    for (;;) {
        // The log's outputs are watched only while they hold something.
        pollfd watched[4] = {{server.pollDescriptor(), POLLIN, 0}, {stopPipe, POLLIN, 0}};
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
        // The watch stays: a signal while the server shuts down changes
        // nothing.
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
