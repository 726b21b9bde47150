#include "cli/rundriver.h"

#include "cli/exitstatus.h"
#include "cli/historyoutput.h"
#include "cli/listselection.h"
#include "cli/messages.h"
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

// The exit status of a direct fetch that found a problem, and the hint at the
// option that mends it.
int directFetchStatus(DirectFetchOutcome::Problem problem)
{
    switch (problem) {
    case DirectFetchOutcome::Problem::None:
        return Completed;
    case DirectFetchOutcome::Problem::Unreachable:
    case DirectFetchOutcome::Problem::NoKey:
    case DirectFetchOutcome::Problem::KeyMissing:
        return FileFailure;
    case DirectFetchOutcome::Problem::NoAddress:
    case DirectFetchOutcome::Problem::SeveralAddresses:
        break;
    }
    return UsageFailure;
}

QString directFetchMessage(const DirectFetchOutcome &outcome, const QString &url)
{
    switch (outcome.problem) {
    case DirectFetchOutcome::Problem::NoKey:
        return QStringLiteral("no key phrase to look for in the test page %1 (give one with --key): no proxy could "
                              "get a verdict")
            .arg(url);
    case DirectFetchOutcome::Problem::NoAddress:
    case DirectFetchOutcome::Problem::SeveralAddresses:
        return outcome.message + QStringLiteral(": give yours with --ip");
    case DirectFetchOutcome::Problem::None:
    case DirectFetchOutcome::Problem::Unreachable:
    case DirectFetchOutcome::Problem::KeyMissing:
        break;
    }
    return outcome.message;
}

void writeToStandardOutput(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

RunDriver::RunDriver(CheckPlan plan, QObject *parent)
    : QObject(parent)
    , plan_(std::move(plan))
    , run_(session_)
    , progress_(progressStyle(plan_), plainInterval(), stderr)
    , tableWriter_(session_.table())
    , levelsOutput_([this](const ProbeResult &result) { rememberRow(result); })
    , listFileOutput_(session_, plan_.listFilePolicy())
    , jsonOutput_(&writeToStandardOutput)
    , tallyOutput_([this](const ProbeResult &result) { tally(result); })
    , geoJsonOutput_([this](const ProbeResult &result) { writeJson(result); })
    , formatOutput_([this](const ProbeResult &result) { writeFormatLine(result); })
{
    // The cells first: the list file saves what they hold, filtered by the
    // levels.
    run_.addOutput(&tableWriter_);
    if (plan_.only != OnlyFilter::All || plan_.sortByTime)
        run_.addOutput(&levelsOutput_);
    run_.addOutput(&listFileOutput_);
    if (plan_.json)
        run_.addOutput(plan_.geoip.isEmpty() ? static_cast<RunOutput *>(&jsonOutput_) : &geoJsonOutput_);
    if (plan_.format)
        run_.addOutput(&formatOutput_);
    run_.addOutput(&tallyOutput_);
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
        if (plan_.sortByTime) {
            times_.assign(size_t(session_.table().rowCount()), -1);
            session_.setRowOrder(rowOrderByTime(times_));
        }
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
// told before hours of checks, not after. Throws HistoryError.
void RunDriver::openHistory()
{
    if (!plan_.geoip.isEmpty())
        geoip_ = std::make_unique<history::GeoIp>(plan_.geoip);
    if (plan_.history.isEmpty())
        return;
    history_ = std::make_unique<history::HistoryDatabase>(history::historyTarget(plan_.history));
    if (plan_.keep)
        history_->removeBefore(QDateTime::currentMSecsSinceEpoch() - plan_.keep->count());
    // After the list file's output: the list is saved by its policy when the
    // history cannot be written.
    historyOutput_ = std::make_unique<HistoryOutput>(*history_, plan_.run.probe.url, geoip_.get());
    run_.addOutput(historyOutput_.get());
}

AnonymityLevel RunDriver::effectiveLevel(const ProbeResult &result) const
{
    if (plan_.maxTimeMs && result.ms > *plan_.maxTimeMs)
        return AnonymityLevel::None;
    return result.level;
}

void RunDriver::rememberRow(const ProbeResult &result)
{
    if (!levels_.empty())
        levels_[size_t(result.row)] = effectiveLevel(result);
    if (!times_.empty())
        times_[size_t(result.row)] = result.verdict != Verdict::None ? result.ms : -1;
}

void RunDriver::writeFormatLine(const ProbeResult &result)
{
    if (result.superseded)
        return;
    if (plan_.only != OnlyFilter::All && !meetsLevel(effectiveLevel(result), onlyLevel(plan_.only)))
        return;
    std::optional<history::GeoFacts> facts;
    if (geoip_)
        facts = geoip_->lookup(geoAddress(result));
    writeToStandardOutput(plan_.format->line(result, facts ? &*facts : nullptr));
}

void RunDriver::writeJson(const ProbeResult &result)
{
    if (result.superseded)
        return;
    JsonLine line = resultJson(result);
    const history::GeoFacts facts = geoip_->lookup(geoAddress(result));
    auto text = [](const QString &value) { return value.isEmpty() ? std::nullopt : std::optional<QString>(value); };
    line.addOptional("country", text(facts.country)).addOptional("asn", facts.asn).addOptional("org", text(facts.org));
    writeToStandardOutput(line.line());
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
    DirectFetchRequest request;
    request.url = plan_.run.probe.url;
    request.key = plan_.run.probe.key;
    request.caCertificates = plan_.run.probe.caCertificates;
    request.connectTimeout = plan_.run.connectTimeout;
    request.timeout = plan_.run.timeout;
    request.findAddress = plan_.findAddress;
    directFetch_ = std::make_unique<DirectFetch>(request);
    connect(directFetch_.get(), &DirectFetch::finished, this, &RunDriver::directFetchFinished);
    directFetch_->start();
}

void RunDriver::directFetchFinished()
{
    const DirectFetchOutcome outcome = directFetch_->outcome();
    directFetch_.release()->deleteLater();
    if (outcome.problem != DirectFetchOutcome::Problem::None) {
        printError(directFetchMessage(outcome, plan_.run.probe.url));
        Q_EMIT done(directFetchStatus(outcome.problem));
        return;
    }
    if (!outcome.address.isEmpty() && !plan_.quiet)
        printLine(QStringLiteral("your address, as the test page shows it: ") + QString::fromLatin1(outcome.address));
    startRun(outcome.address);
}

void RunDriver::startRun(const QByteArray &ownAddress)
{
    if (plan_.format && plan_.format->csv())
        writeToStandardOutput(plan_.format->header());
    progress_.start(session_.table().rowCount());
    run_.start(runOptions(ownAddress));
}

void RunDriver::stop(int exitStatus)
{
    if (stopStatus_ == 0)
        stopStatus_ = exitStatus;
    // Before the run: nothing was checked, nothing changed.
    if (directFetch_) {
        directFetch_.reset();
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
    return options;
}

void RunDriver::tally(const ProbeResult &result)
{
    if (result.failure != ProbeFailure::Aborted)
        tally_.add(result.verdict);
    progress_.update(tally_.finished, tally_.working());
}

void RunDriver::runFinished()
{
    progress_.stop();
    int status = stopStatus_ != 0 ? stopStatus_ : Completed;
    // The list file's end save, if its policy has one, is done by now.
    const QString saveError = run_.error();
    if (!plan_.quiet)
        printLine(summaryLine(tally_, session_.table().rowCount(), run_.stopRequested(), progress_.elapsed()));
    if (!saveError.isEmpty()) {
        printError(saveError);
        status = FileFailure;
    }
    Q_EMIT done(status);
}

} // namespace vandrel::cli
