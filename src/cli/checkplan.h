#pragma once

#include "cli/checkoptions.h"
#include "cli/probelines.h"
#include "cli/sources.h"
#include "core/check/checkrun.h"
#include "core/check/judgepool.h"
#include "core/settings/settings.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace vandrel::cli {

// A command line that cannot be run as it stands. what() holds the same text
// as reason(), in UTF-8.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString &reason);
    const QString &reason() const { return reason_; }

private:
    QString reason_;
};

// The window's settings file as the defaults of a check: its path, and what
// it holds when it is there and not ignored.
struct CheckDefaults
{
    QString path;
    std::optional<Settings> settings;
};

// Reads vandrel.ini from the settings folder, with the window's rules, unless
// `ignore` is set. Writes nothing.
CheckDefaults readCheckDefaults(bool ignore);

// Everything a check needs to know, the command line merged with the
// settings.
struct CheckPlan
{
    static inline const QString StandardStream = QStringLiteral("-");

    QString list; // the list file, or StandardStream for standard input; empty for lists at URLs alone
    // The lists at URLs merged with the list file; their results are never
    // written back into LIST.
    SourcePlan sources;
    QString output; // where the results go: a file, or StandardStream for standard output
    // As asked for; standard output, a device or a pipe takes the results
    // once, at the end (listFilePolicy()).
    SavePolicy save{SavePolicy::When::EndAll, 0};
    RunOptions run;
    OnlyFilter only = OnlyFilter::All;
    std::optional<Shard> shard;
    // The direct fetch of the test page before the run, and whether it also
    // gives the user's address (run.probe.ip is empty then).
    bool preflight = true;
    bool findAddress = false;
    // Every test page, in turn: the first is run.probe's. The pool watches
    // them while the run goes on (with the direct fetch before it only).
    QList<JudgePage> judges;
    JudgePoolOptions pool;
    // --only counts a proxy as working only when its targets came back too.
    bool requireTargets = false;
    bool json = false;
    bool quiet = false;
    bool progress = false;
    // The history the probes go into (empty: none), and how long it keeps
    // them.
    QString history;
    std::optional<std::chrono::milliseconds> keep;
    // The GeoIP databases the exit addresses are looked up in.
    QStringList geoip;
    // The interval of --watch: passes over the list until a stop.
    std::optional<std::chrono::milliseconds> watch;
    // The line of every probe (--format), a working one's time limit for
    // --only, and the list written fastest first.
    std::optional<ProbeLineFormat> format;
    std::optional<qint64> maxTimeMs;
    bool sortByTime = false;
    // The countries (of the exit) the written results keep, and those they
    // drop.
    QStringList onlyCountries;
    QStringList excludeCountries;
    bool filtersCountries() const;

    // True when the results go into the list file itself.
    bool writesBackIntoList() const;
    // The policy the list-file output keeps to.
    SavePolicy listFilePolicy() const;
};

// The plan, or UsageError when the two together leave something open (no
// test URL, no list) or contradict each other (--only with the results
// written back into the list, --json with the results on standard output
// unless nothing is saved,
// --ip auto without the direct fetch).
CheckPlan planCheck(const CheckOptions &options, const CheckDefaults &defaults);

// The GeoIP databases the options name: those given, none for
// --geoip none, else those found in the usual folders.
QStringList geoipFiles(const CheckOptions &options);

} // namespace vandrel::cli
