#include "cli/rundriver.h"

#include "cli/exitstatus.h"
#include "cli/historyoutput.h"
#include "cli/listselection.h"
#include "cli/messages.h"
#include "cli/terminal.h"
#include "core/check/pagegrade.h"
#include "core/list/listfile.h"
#include "core/list/looselist.h"
#include "core/list/streamlist.h"
#include "core/system/filereplace.h"
#include "history/historyerror.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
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
    case DirectFetchOutcome::Problem::Unsigned:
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
    case DirectFetchOutcome::Problem::Unsigned:
        return outcome.message + QStringLiteral(": every proxy would come out tampered");
    case DirectFetchOutcome::Problem::None:
    case DirectFetchOutcome::Problem::Unreachable:
    case DirectFetchOutcome::Problem::KeyMissing:
        break;
    }
    return outcome.message;
}

} // namespace

RunDriver::RunDriver(CheckPlan plan, std::shared_ptr<SourcePool> sourcePool, QObject *parent)
    : QObject(parent)
    , plan_(std::move(plan))
    , sourcePool_(std::move(sourcePool))
    , run_(session_)
    , progress_(progressStyle(plan_), plainInterval(), stderr)
    , tableWriter_(session_.table())
    , levelsOutput_([this](const ProbeResult &result) { rememberRow(result); })
    , listFileOutput_(session_, plan_.listFilePolicy())
    , jsonOutput_([this](const QByteArray &line) { writeToStandardOutput(line); })
    , tallyOutput_([this](const ProbeResult &result) { tally(result); })
    , deadlines_(plan_.run.timeout)
    , fullJsonOutput_([this](const ProbeResult &result) { writeJson(result); })
    , formatOutput_([this](const ProbeResult &result) { writeFormatLine(result); })
{
    // The cells first: the list file saves what they hold, filtered by the
    // levels.
    run_.addOutput(&tableWriter_);
    if (plan_.only != OnlyFilter::All || plan_.sortByTime || plan_.filtersCountries())
        run_.addOutput(&levelsOutput_);
    run_.addOutput(&listFileOutput_);
    if (plan_.json)
        run_.addOutput(plan_.geoip.isEmpty() && plan_.sources.empty() ? static_cast<RunOutput *>(&jsonOutput_)
                                                                      : &fullJsonOutput_);
    if (plan_.format)
        run_.addOutput(&formatOutput_);
    run_.addOutput(&tallyOutput_);
    // The time left is only for the progress shown.
    if (progressStyle(plan_) != ProgressReporter::Style::Off) {
        run_.addOutput(&deadlines_);
        progress_.watch(&deadlines_);
    }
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
        if (plan_.sources.empty()) {
            readList();
            prepareTable();
        } else {
            SourceRequest request;
            request.caCertificates = plan_.run.probe.caCertificates;
            request.proxyCaCertificates = plan_.run.probe.proxyCaCertificates;
            request.connectTimeout = plan_.run.connectTimeout;
            request.timeout = plan_.run.timeout;
            if (!sourcePool_)
                sourcePool_ = sourcePoolFor(plan_);
            sources_ = std::make_unique<SourceGathering>(plan_.sources, plan_.list, request, sourcePool_);
            connect(sources_.get(), &SourceGathering::finished, this, &RunDriver::sourcesGathered);
        }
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
        CheckSession::RowFilter levelFilter = rowFilterFor(plan_.only, levels_);
        if (plan_.filtersCountries()) {
            countries_.assign(size_t(session_.table().rowCount()), QString());
            session_.setRowFilter([this, levelFilter](const ProxyTable &table, qsizetype row) {
                return (!levelFilter || levelFilter(table, row)) && countryKept(countries_[size_t(row)]);
            });
        } else {
            session_.setRowFilter(levelFilter);
        }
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

// The shard of the table, and room for the levels --only needs.
void RunDriver::prepareTable()
{
    if (plan_.shard) {
        session_.setTable(shardOf(session_.table(), *plan_.shard));
        if (!rowSources_.empty()) {
            std::vector<QList<int>> kept;
            for (size_t row = size_t(plan_.shard->index); row < rowSources_.size(); row += size_t(plan_.shard->count))
                kept.push_back(rowSources_[row]);
            rowSources_ = std::move(kept);
        }
    }
    if (plan_.only != OnlyFilter::All)
        levels_.assign(size_t(session_.table().rowCount()), AnonymityLevel::None);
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
    // A proxy that did not bring back every target is not working for
    // --require-targets.
    if (plan_.requireTargets
        && std::any_of(result.targets.begin(), result.targets.end(),
                       [](const TargetResult &target) { return !target.ok; }))
        return AnonymityLevel::None;
    return result.level;
}

void RunDriver::rememberRow(const ProbeResult &result)
{
    if (!levels_.empty())
        levels_[size_t(result.row)] = effectiveLevel(result);
    if (!times_.empty())
        times_[size_t(result.row)] = result.verdict != Verdict::None ? result.ms : -1;
    if (!countries_.empty())
        countries_[size_t(result.row)] = geoip_->lookup(geoAddress(result)).country;
}

bool RunDriver::countryKept(const QString &country) const
{
    if (!plan_.onlyCountries.isEmpty() && !plan_.onlyCountries.contains(country))
        return false;
    return !plan_.excludeCountries.contains(country);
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
    if (plan_.filtersCountries() && !countryKept(facts ? facts->country : QString()))
        return;
    writeToStandardOutput(plan_.format->line(result, facts ? &*facts : nullptr));
}

// The JSON line with what the run knows besides the probe: the lists that
// hold the entry, the exit's country and network.
void RunDriver::writeJson(const ProbeResult &result)
{
    if (result.superseded)
        return;
    JsonLine line = resultJson(result);
    if (sources_) {
        QStringList names;
        for (const int source : rowSources_.at(size_t(result.row)))
            names.append(sourceNames_.at(source));
        line.add("sources", names);
    }
    if (geoip_) {
        const history::GeoFacts facts = geoip_->lookup(geoAddress(result));
        auto text = [](const QString &value) { return value.isEmpty() ? std::nullopt : std::optional<QString>(value); };
        line.addOptional("country", text(facts.country))
            .addOptional("asn", facts.asn)
            .addOptional("org", text(facts.org));
    }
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
            LooseList loose = readLooseList(plan_.list);
            session_.setTable(std::move(loose.table));
            // Its comments and blank lines go back where they were; a
            // shard's part of the list keeps none (the parts are joined).
            if (!plan_.shard)
                session_.setInterludes(std::move(loose.interludes));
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
    if (sources_) {
        gathering_ = true;
        sources_->start();
        return;
    }
    startChecks();
}

// One list of all sources, or, when none gave an entry, the end.
void RunDriver::sourcesGathered()
{
    gathering_ = false;
    MergedList merged = sources_->takeMerged();
    if (merged.table.rowCount() == 0) {
        printError(QStringLiteral("no source gave an entry: nothing to check"));
        Q_EMIT done(FileFailure);
        return;
    }
    if (!plan_.quiet)
        printLine(QStringLiteral("%1 of %2 sources merged: %3 entries, %4 duplicates left out")
                      .arg(sources_->sourceCount() - sources_->failureCount())
                      .arg(sources_->sourceCount())
                      .arg(merged.table.rowCount())
                      .arg(merged.duplicates));
    rowSources_ = std::move(merged.rowSources);
    sourceNames_ = std::move(merged.sourceNames);
    session_.setTable(std::move(merged.table));
    prepareTable();
    startChecks();
}

void RunDriver::startChecks()
{
    if (!plan_.preflight)
        return startRun();
    pageChecks_.resize(size_t(plan_.judges.size()));
    for (size_t i = 0; i < pageChecks_.size(); ++i) {
        DirectFetchRequest request;
        request.url = plan_.judges[qsizetype(i)].url;
        request.key = plan_.judges[qsizetype(i)].key;
        request.caCertificates = plan_.run.probe.caCertificates;
        request.connectTimeout = plan_.run.connectTimeout;
        request.timeout = plan_.run.timeout;
        request.findAddress = plan_.findAddress;
        request.judgeSecret = plan_.run.probe.judgeSecret;
        PageCheck &check = pageChecks_[i];
        check.fetch = std::make_unique<DirectFetch>(request);
        connect(check.fetch.get(), &DirectFetch::finished, this, [this, i] { directFetchFinished(i); });
        check.started = std::chrono::steady_clock::now();
        check.fetch->start();
    }
}

void RunDriver::directFetchFinished(size_t index)
{
    PageCheck &check = pageChecks_[index];
    check.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - check.started);
    check.outcome = check.fetch->outcome();
    check.fetch.release()->deleteLater();
    if (std::all_of(pageChecks_.begin(), pageChecks_.end(), [](const PageCheck &c) { return c.outcome.has_value(); }))
        pagesChecked();
}

// The pages that are up and hold their key go into the run; the others are
// named and left out. The user's address, when it is looked for, is the one
// the first page that shows one shows.
void RunDriver::pagesChecked()
{
    using Problem = DirectFetchOutcome::Problem;
    auto pageIsUp = [](const DirectFetchOutcome &outcome) {
        return outcome.problem == Problem::None || outcome.problem == Problem::NoAddress
            || outcome.problem == Problem::SeveralAddresses;
    };
    const bool several = pageChecks_.size() > 1;
    QList<JudgePage> pages;
    QList<std::chrono::milliseconds> baselines;
    const DirectFetchOutcome *firstUp = nullptr;
    const DirectFetchOutcome *addressFrom = nullptr;
    for (size_t i = 0; i < pageChecks_.size(); ++i) {
        const DirectFetchOutcome &outcome = *pageChecks_[i].outcome;
        if (!pageIsUp(outcome)) {
            if (several)
                printError(directFetchMessage(outcome, plan_.judges[qsizetype(i)].url)
                           + QStringLiteral(": the run goes on without it"));
            continue;
        }
        if (!firstUp)
            firstUp = &outcome;
        if (!addressFrom && outcome.problem == Problem::None)
            addressFrom = &outcome;
        // Every proxied page is compared with its own page's direct fetch.
        JudgePage page = plan_.judges[qsizetype(i)];
        if (const std::optional<JudgePageView> view = readJudgePage(outcome.baseline.body))
            page.baseline = std::make_shared<const JudgePageView>(*view);
        page.judgeAddresses = outcome.judgeAddresses;
        pages.append(page);
        baselines.append(pageChecks_[i].took);
    }
    const std::vector<PageCheck> checks = std::move(pageChecks_);
    pageChecks_.clear();
    if (!firstUp) {
        const DirectFetchOutcome &outcome = *checks.front().outcome;
        if (several)
            printError(QStringLiteral("no test page could be fetched directly with its key phrase: nothing was "
                                      "checked"));
        else
            printError(directFetchMessage(outcome, plan_.judges.constFirst().url));
        Q_EMIT done(directFetchStatus(outcome.problem));
        return;
    }
    if (plan_.findAddress && !addressFrom) {
        printError(directFetchMessage(*firstUp, firstUp->baseline.url));
        Q_EMIT done(directFetchStatus(firstUp->problem));
        return;
    }
    const QByteArray address = addressFrom ? addressFrom->address : QByteArray();
    if (addressFrom && addressFrom->addresses.size() > 1 && !plan_.quiet)
        printLine(QStringLiteral("your addresses, as the test page shows them: ")
                  + QString::fromLatin1(addressFrom->addresses.join(", ")));
    else if (!address.isEmpty() && !plan_.quiet)
        printLine(QStringLiteral("your address, as the test page shows it: ") + QString::fromLatin1(address));
    baseline_ = pages.constFirst().baseline;
    judgeAddresses_ = pages.constFirst().judgeAddresses;
    if (addressFrom)
        foundAddresses_ = addressFrom->addresses;
    startPool(pages, baselines);
    startRun(address);
}

// The pages in turn, with their canaries, and the retries.
void RunDriver::startPool(const QList<JudgePage> &pages, const QList<std::chrono::milliseconds> &baselines)
{
    JudgePoolOptions options = plan_.pool;
    options.judgeSecret = plan_.run.probe.judgeSecret;
    pool_ = std::make_unique<JudgePool>(pages, baselines, options);
    connect(pool_.get(), &JudgePool::pageDown, this, [this](const QString &url, const QString &reason) {
        if (plan_.quiet)
            return;
        progress_.clearLine();
        printError(QStringLiteral("the test page %1 is down (%2): left out until it is back, and its failed probes "
                                  "are run again")
                       .arg(url, reason));
    });
    connect(pool_.get(), &JudgePool::pageUp, this, [this](const QString &url) {
        if (plan_.quiet)
            return;
        progress_.clearLine();
        printError(QStringLiteral("the test page %1 is back").arg(url));
    });
    connect(pool_.get(), &JudgePool::waitingChanged, this, [this](bool waiting) {
        progress_.setNote(waiting ? QStringLiteral("waiting: every test page is down") : QString());
    });
    connect(pool_.get(), &JudgePool::gaveUp, this, [this](const QString &message) {
        progress_.clearLine();
        printError(message);
        stop(FileFailure);
    });
    pool_->attach(run_);
}

void RunDriver::startRun(const QByteArray &ownAddress)
{
    // Without the direct fetch nothing is known of the pages' health: no
    // canary, but the turn and the retries all the same.
    if (!pool_ && (plan_.judges.size() > 1 || plan_.pool.retries > 0)) {
        JudgePoolOptions options = plan_.pool;
        options.canaryInterval = std::chrono::milliseconds(0);
        options.judgeSecret = plan_.run.probe.judgeSecret;
        pool_ = std::make_unique<JudgePool>(plan_.judges, QList<std::chrono::milliseconds>(), options);
        pool_->attach(run_);
    }
    if (plan_.format && plan_.format->csv() && csvHeaderDue_) {
        writeToStandardOutput(plan_.format->header());
        csvHeaderWritten_ = true;
    }
    progress_.start(session_.table().rowCount());
    run_.start(runOptions(ownAddress));
}

void RunDriver::stop(int exitStatus)
{
    if (stopStatus_ == 0)
        stopStatus_ = exitStatus;
    // Before the run: nothing was checked, nothing changed.
    if (gathering_) {
        gathering_ = false;
        sources_->abort();
        Q_EMIT done(stopStatus_);
        return;
    }
    if (!pageChecks_.empty()) {
        pageChecks_.clear();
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
    for (const QByteArray &address : foundAddresses_) {
        if (address != options.probe.ip && !options.probe.otherIps.contains(address))
            options.probe.otherIps.append(address);
    }
    options.probe.baseline = baseline_;
    options.probe.judgeAddresses = judgeAddresses_;
    return options;
}

void RunDriver::tally(const ProbeResult &result)
{
    if (result.failure != ProbeFailure::Aborted)
        tally_.add(result);
    progress_.update(tally_.finished, tally_.working());
}

void RunDriver::writeToStandardOutput(const QByteArray &line)
{
    if (outputError_ != 0)
        return;
    errno = 0;
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size())
        || std::fflush(stdout) != 0)
        standardOutputFailed(errno != 0 ? errno : EIO);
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
    // The list file's end save, if its policy has one, is done by now.
    const QString saveError = run_.error();
    if (!plan_.quiet) {
        printLine(summaryLine(tally_, session_.table().rowCount(), run_.stopRequested(), progress_.elapsed())
                  + (sources_ ? sources_->summaryText() : QString()));
        if (const QString local = localFailuresLine(tally_); !local.isEmpty())
            printLine(local);
    }
    if (!saveError.isEmpty()) {
        // The list for standard output, whose reader has gone: as with the
        // JSON lines, no message.
        const bool closed = plan_.output == CheckPlan::StandardStream && standardOutput_.error() != QFileDevice::NoError
            && standardOutput_.errorString() == qt_error_string(EPIPE);
        if (!closed)
            printError(saveError);
        status = closed ? OutputClosed : FileFailure;
    }
    Q_EMIT done(status);
}

} // namespace vandrel::cli
