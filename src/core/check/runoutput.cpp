/*
 * Gives the run's calls empty defaults, so that an output must implement only resultReady() and
 * overrides others as needed, and hands final results to a callback.
 */
#include "core/check/runoutput.h"

namespace vandrel {

OutputError::OutputError(const QString &message)
    : std::runtime_error(message.toStdString())
    , message_(message)
{
}

RunOutput::~RunOutput() = default;

void RunOutput::runStarted(qsizetype) { }

void RunOutput::rowStarted(qsizetype) { }

void RunOutput::rowTicked(qsizetype, qint32) { }

void RunOutput::ticked() { }

void RunOutput::flush() { }

void RunOutput::runStopping() { }

void RunOutput::runFinished(const RunEnd &) { }

ResultCallbackOutput::ResultCallbackOutput(std::function<void(const ProbeResult &)> take)
    : take_(std::move(take))
{
}

void ResultCallbackOutput::resultReady(const ProbeResult &result)
{
    // A superseded try is skipped, so a row tried again is not counted twice.
    if (!result.superseded)
        take_(result);
}

} // namespace vandrel
