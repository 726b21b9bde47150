#include "cli/rundriver.h"

#include "cli/exitstatus.h"
#include "cli/listselection.h"
#include "cli/messages.h"
#include "cli/resultjson.h"
#include "cli/terminal.h"
#include "core/list/listfile.h"
#include "core/list/looselist.h"
#include "core/list/streamlist.h"
#include "core/system/filereplace.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <cstdio>

namespace vandrel::cli {

namespace {

// Tests shorten the interval of the plain progress lines with this variable
// (milliseconds).
constexpr char PlainIntervalVariable[] = "VANDREL_PROGRESS_INTERVAL_MS";

ProgressReporter::Style progressStyle(const CheckPlan &plan)
{
    if (plan.quiet)
        return ProgressReporter::Style::Off;
    if (isTerminal(stderr))
        return ProgressReporter::Style::Terminal;
    return plan.progress ? ProgressReporter::Style::Plain : ProgressReporter::Style::Off;
}

std::chrono::milliseconds plainInterval()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(PlainIntervalVariable, &ok);
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : ProgressReporter::DefaultPlainInterval;
}

QString standardInputName()
{
    return QStringLiteral("standard input");
}

} // namespace

RunDriver::RunDriver(CheckPlan plan, QObject *parent)
    : QObject(parent)
    , plan_(std::move(plan))
    , run_(session_)
    , progress_(progressStyle(plan_), plainInterval(), stderr)
{
    connect(&run_, &CheckRun::rowFinished, this, &RunDriver::rowFinished);
    connect(&run_, &CheckRun::finished, this, &RunDriver::runFinished);
    connect(&run_, &CheckRun::parallelLowered, this, [this](int requested, int allowed) {
        if (plan_.quiet)
            return;
        progress_.clearLine();
        printError(parallelLoweredText(requested, allowed));
    });
}

RunDriver::~RunDriver() = default;

bool RunDriver::load()
{
    try {
        readList();
        if (plan_.shard)
            session_.setTable(shardOf(session_.table(), *plan_.shard));
        if (plan_.output == CheckPlan::StandardStream) {
            // On the descriptor, not on stdio's stream: a write is then
            // written, or fails, at once, not when a buffer is flushed.
            if (!standardOutput_.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered))
                throw ListFileError(QStringLiteral("Can not write to standard output: ")
                                    + standardOutput_.errorString());
            session_.setOutputDevice(&standardOutput_);
        } else {
            checkOutputWritable();
            session_.setOutputFile(plan_.output);
        }
        if (plan_.only != OnlyFilter::All)
            levels_.assign(size_t(session_.table().rowCount()), AnonymityLevel::None);
        session_.setRowFilter(rowFilterFor(plan_.only, levels_));
    } catch (const ListFileError &e) {
        printError(e.message());
        return false;
    }
    return true;
}

// A list file as the window reads it, or else a list as published, which
// the results turn into a list file.
void RunDriver::readList()
{
    if (plan_.list != CheckPlan::StandardStream) {
        try {
            session_.load(plan_.list);
        } catch (const ListFileError &) {
            session_.setTable(readLooseProxyList(plan_.list));
        }
        return;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ListFileError(QStringLiteral("Can not open %1: %2").arg(standardInputName(), in.errorString()));
    session_.setTable(readProxyStream(in, standardInputName()));
}

// A run may take hours: a file that cannot be written is told before it,
// not after. The test file goes where the save's own would go and is taken
// away again; the file itself is not touched.
void RunDriver::checkOutputWritable() const
{
    // A device or a pipe is written in place: opening it here would block a
    // FIFO until its reader comes, so its permissions tell.
    if (isWrittenInPlace(plan_.output)) {
        if (!QFileInfo(plan_.output).isWritable())
            throw ListFileError(QStringLiteral("Can not save \"%1\": %2").arg(plan_.output, qt_error_string(EACCES)));
        return;
    }
    QSaveFile probe(plan_.output);
    if (!probe.open(QIODevice::WriteOnly))
        throw ListFileError(QStringLiteral("Can not save \"%1\": %2").arg(plan_.output, probe.errorString()));
    probe.cancelWriting();
}

void RunDriver::start()
{
    if (!plan_.preflight)
        return startRun();
    PreflightRequest request;
    request.url = plan_.run.probe.url;
    request.key = plan_.run.probe.key;
    request.caCertificates = plan_.run.probe.caCertificates;
    request.connectTimeout = plan_.run.connectTimeout;
    request.timeout = plan_.run.timeout;
    request.findAddress = plan_.findAddress;
    preflight_ = std::make_unique<Preflight>(request);
    connect(preflight_.get(), &Preflight::finished, this, &RunDriver::preflightFinished);
    preflight_->start();
}

void RunDriver::preflightFinished()
{
    const PreflightOutcome outcome = preflight_->outcome();
    preflight_.release()->deleteLater();
    if (outcome.exitStatus != Completed) {
        printError(outcome.message);
        Q_EMIT done(outcome.exitStatus);
        return;
    }
    if (!outcome.address.isEmpty() && !plan_.quiet)
        printLine(QStringLiteral("your address, as the test page shows it: ") + QString::fromLatin1(outcome.address));
    startRun(outcome.address);
}

void RunDriver::startRun(const QByteArray &ownAddress)
{
    progress_.start(session_.table().rowCount());
    run_.start(runOptions(ownAddress));
}

void RunDriver::stop(int exitStatus)
{
    if (stopStatus_ == 0)
        stopStatus_ = exitStatus;
    // Before the run: nothing was checked, nothing changed.
    if (preflight_) {
        preflight_.reset();
        Q_EMIT done(stopStatus_);
        return;
    }
    run_.stop();
}

RunOptions RunDriver::runOptions(const QByteArray &ownAddress) const
{
    RunOptions options = plan_.run;
    if (!ownAddress.isEmpty())
        options.probe.ip = ownAddress;
    options.intervalMinutes = 0;
    switch (plan_.save.kind) {
    case SaveChoice::Each:
        options.policy = SavePolicy::EachTest;
        break;
    case SaveChoice::End:
        options.policy = SavePolicy::EndAll;
        break;
    case SaveChoice::Every:
        options.policy = SavePolicy::EachTime;
        options.intervalMinutes = plan_.save.minutes;
        break;
    case SaveChoice::None:
        options.policy = SavePolicy::Never;
        break;
    }
    // Standard output, a device or a pipe takes the results once: a list
    // written after every probe would follow the one before it, not replace
    // it.
    if (writesToAStream() && plan_.save.kind != SaveChoice::None) {
        options.policy = SavePolicy::EndAll;
        options.intervalMinutes = 0;
    }
    return options;
}

// Timed saves keep the results of a long run; the last ones are written when
// it ends, as with "end".
bool RunDriver::savesAtTheEnd() const
{
    return plan_.save.kind == SaveChoice::Every && !writesToAStream();
}

bool RunDriver::writesToAStream() const
{
    return writesToStandardOutput() || isWrittenInPlace(plan_.output);
}

bool RunDriver::writesToStandardOutput() const
{
    return plan_.output == CheckPlan::StandardStream;
}

void RunDriver::rowFinished(const ProbeResult &result)
{
    if (result.failure != ProbeFailure::Aborted)
        tally_.add(result.verdict);
    if (!levels_.empty())
        levels_[size_t(result.row)] = result.level;
    progress_.update(tally_.finished, tally_.working());
    if (plan_.json && outputError_ == 0) {
        const QByteArray line = resultJson(session_.table(), result).line();
        errno = 0;
        if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size())
            || std::fflush(stdout) != 0)
            standardOutputFailed(errno != 0 ? errno : EIO);
    }
}

// A line that could not be written is lost, and so would be every one after
// it: the run stops, saves what it can by the policy, and ends with the
// reason, or quietly with a pipe's status when the reader has gone.
void RunDriver::standardOutputFailed(int error)
{
    outputError_ = error;
    if (error == EPIPE)
        return stop(OutputClosed);
    progress_.clearLine();
    printError(QStringLiteral("Can not write to standard output: ") + qt_error_string(error));
    stop(FileFailure);
}

void RunDriver::runFinished()
{
    progress_.stop();
    int status = stopStatus_ != 0 ? stopStatus_ : Completed;
    QString saveError = run_.saveError();
    if (saveError.isEmpty() && savesAtTheEnd()) {
        try {
            session_.save();
        } catch (const ListFileError &e) {
            saveError = e.message();
        }
    }
    if (!plan_.quiet)
        printLine(summaryLine(tally_, session_.table().rowCount(), run_.stopRequested(), progress_.elapsed()));
    if (!saveError.isEmpty()) {
        // The list for standard output, whose reader has gone: as with the
        // JSON lines, no message.
        const bool closed = writesToStandardOutput() && standardOutput_.error() != QFileDevice::NoError
            && standardOutput_.errorString() == qt_error_string(EPIPE);
        if (!closed)
            printError(saveError);
        status = closed ? OutputClosed : FileFailure;
    }
    Q_EMIT done(status);
}

} // namespace vandrel::cli
