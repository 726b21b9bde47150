#pragma once

#include "cli/checkplan.h"
#include "cli/progressline.h"
#include "cli/sources.h"
#include "cli/summaryline.h"
#include "core/check/checkrun.h"
#include "core/check/directfetch.h"
#include "core/check/judgepool.h"
#include "core/check/listfileoutput.h"
#include "core/check/resultjson.h"
#include "core/check/runoutput.h"
#include "core/check/tablewriter.h"
#include "core/list/checksession.h"
#include "history/geoip.h"
#include "history/historydatabase.h"

#include <QFile>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace vandrel::cli {

// One check from the command line: reads the list, runs the probes, and
// wires the outputs the plan asks for to the run: the table and the list file
// with its save policy, the JSON lines, the tally behind the progress and the
// summary.
class RunDriver : public QObject
{
    Q_OBJECT

public:
    // `sourcePool`: the merge of the lists at URLs in the passes before this
    // one (--watch), for an entry that left them all to be checked in one
    // more pass; nothing for a run of its own.
    explicit RunDriver(CheckPlan plan, std::shared_ptr<SourcePool> sourcePool = nullptr, QObject *parent = nullptr);
    ~RunDriver() override;

    // Reads the list (from a file or standard input) and makes sure the
    // results can be written. On failure prints why and returns false.
    // Lists at URLs are left for start().
    bool load();
    // Gathers the lists at URLs, when there are any, with the list file
    // into one list; fetches the test page directly, unless the plan skips
    // that; then starts the run over the list; done() tells the end.
    void start();
    // Stops the run as Stop does in the window: the probes in flight are
    // aborted, the policy's saves happen, and done() follows with
    // `exitStatus`, unless a save fails.
    void stop(int exitStatus);
    // The CSV header line of --format csv goes once to a stream: a watch's
    // passes after the one that wrote it leave it out.
    void leaveOutCsvHeader() { csvHeaderDue_ = false; }
    bool wroteCsvHeader() const { return csvHeaderWritten_; }

Q_SIGNALS:
    void done(int exitStatus);

private:
    void readList();
    void prepareTable();
    void sourcesGathered();
    void startChecks();
    void directFetchFinished(size_t index);
    // Every test page's direct fetch has ended.
    void pagesChecked();
    void startPool(const QList<JudgePage> &pages, const QList<std::chrono::milliseconds> &baselines);
    // `ownAddress`: the user's, as the direct fetch found it, if it did.
    void startRun(const QByteArray &ownAddress = {});
    void checkOutputWritable() const;
    void tally(const ProbeResult &result);
    void runFinished();
    RunOptions runOptions(const QByteArray &ownAddress) const;
    void writeToStandardOutput(const QByteArray &line);
    // A JSON line could not be written: errno's `error`.
    void standardOutputFailed(int error);
    void openHistory();
    void writeJson(const ProbeResult &result);
    void rememberRow(const ProbeResult &result);
    bool countryKept(const QString &country) const;
    void writeFormatLine(const ProbeResult &result);
    // The level that counts for --only: none for a working proxy slower
    // than --max-time.
    AnonymityLevel effectiveLevel(const ProbeResult &result) const;

    const CheckPlan plan_;
    std::shared_ptr<SourcePool> sourcePool_;
    CheckSession session_;
    CheckRun run_;
    ProgressReporter progress_;
    RunTally tally_;
    QFile standardOutput_;
    // The direct fetches of the test pages, while they run, and what they
    // found: one a page, in the plan's order.
    struct PageCheck
    {
        std::unique_ptr<DirectFetch> fetch;
        std::optional<DirectFetchOutcome> outcome;
        std::chrono::steady_clock::time_point started;
        std::chrono::milliseconds took{0};
    };
    std::vector<PageCheck> pageChecks_;
    std::unique_ptr<JudgePool> pool_;
    // What the direct fetch found: the page the proxied ones are graded
    // against, the judge host's addresses, every address of the user's.
    std::shared_ptr<const JudgePageView> baseline_;
    QList<QByteArray> judgeAddresses_;
    QList<QByteArray> foundAddresses_;
    std::vector<AnonymityLevel> levels_;       // of every row, for --only
    std::unique_ptr<SourceGathering> sources_; // with lists at URLs
    bool gathering_ = false;                   // their fetch runs
    // The sources of every row of the table, by their names.
    std::vector<QList<int>> rowSources_;
    QStringList sourceNames_;
    // The run's outputs, in the order they are told.
    TableWriter tableWriter_;
    ResultCallbackOutput levelsOutput_;
    ListFileOutput listFileOutput_;
    JsonLinesOutput jsonOutput_;
    ResultCallbackOutput tallyOutput_;
    ProbeDeadlines deadlines_; // for the progress's time left
    // The JSON lines with the entry's sources, the exit's country.
    ResultCallbackOutput fullJsonOutput_;
    ResultCallbackOutput formatOutput_; // --format
    std::vector<qint64> times_;         // of every working row, -1 for the others, for --sort time
    std::vector<QString> countries_;    // of every row's exit, for --only-country and --exclude-country
    std::unique_ptr<history::GeoIp> geoip_;
    std::unique_ptr<history::HistoryDatabase> history_;
    std::unique_ptr<RunOutput> historyOutput_;
    bool csvHeaderDue_ = true;
    bool csvHeaderWritten_ = false;
    int stopStatus_ = 0;
    int outputError_ = 0; // errno of the write that failed on standard output
};

} // namespace vandrel::cli
