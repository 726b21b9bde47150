// vandrel-check: the check of a proxy list from the command line, with the
// window's core and settings, without a display.

#include "cli/checkoptions.h"
#include "cli/checkplan.h"
#include "cli/exitstatus.h"
#include "cli/messages.h"
#include "cli/reportcommand.h"
#include "cli/rundriver.h"
#include "cli/stopsignals.h"
#include "cli/watchloop.h"
#include "core/system/platform.h"
#include "core/version.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vandrel::cli;

int main(int argc, char *argv[])
{
    // A save past the file-size limit fails with its reason ("File too
    // large"), as a full disk does, instead of ending the run by a signal;
    // a closed standard output ends the run once the results are saved.
    vandrel::ignoreWriteSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandrel-check"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    const ParsedCommandLine parsed = parseCommandLine(QCoreApplication::arguments());
    switch (parsed.action) {
    case ParsedCommandLine::Help:
        std::fputs(helpText().toUtf8().constData(), stdout);
        return Completed;
    case ParsedCommandLine::Version:
        std::printf("vandrel-check %s\n", VANDREL_VERSION);
        return Completed;
    case ParsedCommandLine::UsageError:
        printUsageError(parsed.error);
        return UsageFailure;
    case ParsedCommandLine::Run:
        break;
    }

    if (parsed.options.report || !parsed.options.fromHistory.isEmpty())
        return runReport(parsed.options);

    std::optional<CheckPlan> plan;
    try {
        plan = planCheck(parsed.options, readCheckDefaults(parsed.options.noSettings));
    } catch (const UsageError &e) {
        printUsageError(e.reason());
        return UsageFailure;
    }

    if (plan->watch) {
        WatchLoop loop(*plan);
        StopSignals stopSignals;
        QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, &WatchLoop::stop);
        QObject::connect(&loop, &WatchLoop::done, &app, [](int status) { QCoreApplication::exit(status); });
        // From the event loop: a first pass that fails at once ends it.
        QMetaObject::invokeMethod(&loop, &WatchLoop::start, Qt::QueuedConnection);
        return QCoreApplication::exec();
    }

    RunDriver driver(*plan);
    if (!driver.load())
        return FileFailure;
    // From here on a signal stops the run instead of ending the process.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &driver, &RunDriver::stop);
    QObject::connect(&driver, &RunDriver::done, &app, [](int status) { QCoreApplication::exit(status); });
    driver.start();
    return QCoreApplication::exec();
}
