// The stop signals on POSIX systems: the handler writes the signal's number
// into a pipe, and a socket notifier on the event loop reads it.

#include "cli/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace vandrel::cli {

namespace {

int pipeEnds[2] = {-1, -1};
volatile std::sig_atomic_t signalSeen = 0;

extern "C" void onStopSignal(int signal)
{
    // Both signals are blocked while either handler runs (see sa_mask), so
    // the test and the store below cannot interleave.
    if (signalSeen != 0)
        _exit(128 + signal);
    signalSeen = signal;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int savedErrno = errno;
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

// Once the run is over, with the pipe gone: a signal ends the program at
// once, with its status. (Its default would end it by the signal, which a
// caller that sent two would see as a crash if the first one's stop had
// already finished.)
extern "C" void onLateStopSignal(int signal)
{
    _exit(128 + signal);
}

void handle(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

class StopSignals::Private
{
public:
    std::unique_ptr<QSocketNotifier> notifier;
};

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    if (pipe(pipeEnds) != 0)
        qFatal("cannot make a pipe for the stop signals");
    for (const int end : pipeEnds) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    signalSeen = 0;
    d->notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (read(pipeEnds[0], &byte, 1) == 1)
            Q_EMIT stopRequested(byte == SIGINT ? InterruptStatus : TerminateStatus);
    });
    handle(SIGINT, onStopSignal);
    handle(SIGTERM, onStopSignal);
}

StopSignals::~StopSignals()
{
    handle(SIGINT, onLateStopSignal);
    handle(SIGTERM, onLateStopSignal);
    d->notifier.reset();
    for (int &end : pipeEnds) {
        close(end);
        end = -1;
    }
}

} // namespace vandrel::cli
