#include "cli/rundriver.h"

#include "cli/exitstatus.h"
#include "cli/historyrecord.h"
#include "cli/listselection.h"
#include "cli/messages.h"
#include "cli/resultjson.h"
#include "cli/terminal.h"
#include "core/list/listfile.h"
#include "core/list/looselist.h"
#include "history/historyerror.h"

#include <QDateTime>

#include <QSaveFile>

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
            if (!standardOutput_.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered))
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
        openHistory();
    } catch (const ListFileError &e) {
        printError(e.message());
        return false;
    } catch (const history::HistoryError &e) {
        printError(e.message());
        return false;
    }
    return true;
}

// Before the run, as the list's file: a history that cannot be reached is
// told before hours of checks.
void RunDriver::openHistory()
{
    if (!plan_.geoip.isEmpty())
        geoip_ = std::make_unique<history::GeoIp>(plan_.geoip);
    if (plan_.history.isEmpty())
        return;
    history_ = std::make_unique<history::HistoryDatabase>(history::historyTarget(plan_.history));
    if (plan_.keep)
        history_->removeBefore(QDateTime::currentMSecsSinceEpoch() - plan_.keep->count());
    recorder_ = std::make_unique<history::HistoryRecorder>(*history_);
    connect(recorder_.get(), &history::HistoryRecorder::failed, this, &RunDriver::historyFailed);
}

// The run ends as on a failed save: the list's results are saved by the
// policy, the status says that not all was written.
void RunDriver::historyFailed(const QString &reason)
{
    historyError_ = reason;
    run_.stop();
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
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw ListFileError(QStringLiteral("Can not open %1: %2").arg(standardInputName(), in.errorString()));
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw ListFileError(QStringLiteral("Can not read %1: %2").arg(standardInputName(), in.errorString()));
    try {
        try {
            session_.setTable(parseProxyList(bytes));
        } catch (const ListFileError &) {
            session_.setTable(parseLooseProxyList(bytes));
        }
    } catch (const ListFileError &e) {
        throw ListFileError(standardInputName() + QStringLiteral(": ") + e.message());
    }
}

// A run may take hours: a file that cannot be written is told before it,
// not after. The test file goes where the save's own would go and is taken
// away again; the file itself is not touched.
void RunDriver::checkOutputWritable() const
{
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
    // Standard output takes the results once: a list written after every
    // probe would follow the one before it, not replace it.
    if (plan_.output == CheckPlan::StandardStream && plan_.save.kind != SaveChoice::None) {
        options.policy = SavePolicy::EndAll;
        options.intervalMinutes = 0;
    }
    return options;
}

// Timed saves keep the results of a long run; the last ones are written when
// it ends, as with "end".
bool RunDriver::savesAtTheEnd() const
{
    return plan_.save.kind == SaveChoice::Every && plan_.output != CheckPlan::StandardStream;
}

void RunDriver::rowFinished(const ProbeResult &result)
{
    if (result.failure != ProbeFailure::Aborted)
        tally_.add(result.verdict);
    if (!levels_.empty())
        levels_[size_t(result.row)] = result.level;
    progress_.update(tally_.finished, tally_.working());
    std::optional<history::GeoFacts> facts;
    if (geoip_)
        facts = geoip_->lookup(geoAddress(result));
    if (recorder_ && result.failure != ProbeFailure::Aborted)
        recorder_->add(probeRecord(session_.table(), result, QDateTime::currentMSecsSinceEpoch(), plan_.run.probe.url,
                                   facts ? &*facts : nullptr));
    if (plan_.json) {
        JsonLine json = resultJson(session_.table(), result);
        if (facts) {
            json.addOptional("country",
                             facts->country.isEmpty() ? std::nullopt : std::optional<QString>(facts->country));
            json.addOptional("asn", facts->asn);
            json.addOptional("org", facts->org.isEmpty() ? std::nullopt : std::optional<QString>(facts->org));
        }
        const QByteArray line = json.line();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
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
    if (recorder_ && historyError_.isEmpty()) {
        // The run is over: nothing left to stop.
        recorder_->disconnect(this);
        if (!recorder_->flush())
            historyError_ = recorder_->error();
    }
    if (!plan_.quiet)
        printLine(summaryLine(tally_, session_.table().rowCount(), run_.stopRequested(), progress_.elapsed()));
    if (!saveError.isEmpty()) {
        printError(saveError);
        status = FileFailure;
    }
    if (!historyError_.isEmpty()) {
        printError(historyError_);
        status = FileFailure;
    }
    Q_EMIT done(status);
}

} // namespace vandrel::cli
