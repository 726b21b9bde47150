// The stop signals on POSIX systems: the core's self-pipe, read by a socket
// notifier on the event loop.

#include "cli/stopsignals.h"

#include "core/system/platform.h"

#include <QSocketNotifier>

#include <csignal>

namespace vandrel::cli {

class StopSignals::Private
{
public:
    std::unique_ptr<QSocketNotifier> notifier;
};

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    const int pipe = watchStopSignals(true);
    if (pipe < 0)
        qFatal("cannot make a pipe for the stop signals");
    d->notifier = std::make_unique<QSocketNotifier>(pipe, QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        while (const int signal = takeStopSignal())
            Q_EMIT stopRequested(signal == SIGINT ? InterruptStatus : TerminateStatus);
    });
}

// Once the run is over, with the pipe gone: a signal ends the program at
// once, with its status. (Its default would end it by the signal, which a
// caller that sent two would see as a crash if the first one's stop had
// already finished.)
StopSignals::~StopSignals()
{
    d->notifier.reset();
    unwatchStopSignals(true);
}

} // namespace vandrel::cli
