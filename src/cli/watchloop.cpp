#include "cli/watchloop.h"

#include "cli/exitstatus.h"
#include "cli/messages.h"

#include <QDateTime>

namespace vandrel::cli {

WatchLoop::WatchLoop(CheckPlan plan, QObject *parent)
    : QObject(parent)
    , plan_(std::move(plan))
    , sourcePool_(sourcePoolFor(plan_))
{
    next_.setSingleShot(true);
    next_.setTimerType(Qt::PreciseTimer);
    connect(&next_, &QTimer::timeout, this, &WatchLoop::startPass);
}

WatchLoop::~WatchLoop() = default;

void WatchLoop::start()
{
    startPass();
}

// Every pass loads the list anew (RunDriver::load), so that a list edited
// or replaced between passes is checked as it now is; a list fetched from
// sources is fetched again at this point.
void WatchLoop::startPass()
{
    ++passes_;
    passStart_.start();
    if (!plan_.quiet)
        printLine(QStringLiteral("pass %1, started %2")
                      .arg(passes_)
                      .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    // The pass before is over; its object may still be on the stack of
    // the signal that ended it.
    if (driver_) {
        csvHeaderWritten_ = csvHeaderWritten_ || driver_->wroteCsvHeader();
        driver_.release()->deleteLater();
    }
    driver_ = std::make_unique<RunDriver>(plan_, sourcePool_);
    if (csvHeaderWritten_)
        driver_->leaveOutCsvHeader();
    if (!driver_->load()) {
        Q_EMIT done(FileFailure);
        return;
    }
    connect(driver_.get(), &RunDriver::done, this, &WatchLoop::passDone);
    driver_->start();
}

void WatchLoop::passDone(int status)
{
    if (stopStatus_ != 0 || status != Completed) {
        Q_EMIT done(status);
        return;
    }
    const qint64 wait = std::max<qint64>(0, plan_.watch->count() - passStart_.elapsed());
    if (!plan_.quiet)
        printLine(QStringLiteral("next pass at %1")
                      .arg(QDateTime::currentDateTime().addMSecs(wait).toString(QStringLiteral("HH:mm:ss"))));
    next_.start(std::chrono::milliseconds(wait));
}

void WatchLoop::stop(int exitStatus)
{
    if (stopStatus_ != 0)
        return;
    stopStatus_ = exitStatus;
    if (next_.isActive()) {
        // Between passes: nothing runs, nothing to save.
        next_.stop();
        Q_EMIT done(exitStatus);
        return;
    }
    if (driver_)
        driver_->stop(exitStatus);
}

} // namespace vandrel::cli
