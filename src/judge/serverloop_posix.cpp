// The judge's loop on POSIX systems: poll() on the server's descriptor and
// on the core's stop-signal pipe, so that a signal arriving at any moment
// ends the wait.
#include "judge/serverloop.h"

#include "core/system/platform.h"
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

} // namespace

int serveUntilStopped(JudgeServer &server)
{
    const int stopPipe = watchStopSignals(false);
    if (stopPipe < 0) {
        std::fprintf(stderr, "vandrel-judge: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }
    ignoreBrokenPipes();
    for (;;) {
        pollfd watched[2] = {{server.pollDescriptor(), POLLIN, 0}, {stopPipe, POLLIN, 0}};
        const int ready = poll(watched, 2, server.timeoutMs());
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "vandrel-judge: waiting for connections failed: %s\n", std::strerror(errno));
            return 1;
        }
        // The watch stays: a signal while the server shuts down changes
        // nothing.
        if (watched[1].revents != 0)
            return 0;
        server.service();
    }
}

} // namespace vandrel
