#pragma once

#include "core/list/proxyentry.h"
#include "core/net/fetchplan.h"
#include "core/settings/savepolicy.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vandrel::cli {

// How an entry without a scheme is tried, as --kind names it: as one kind,
// or as HTTP, HTTPS, SOCKS5 and SOCKS4 in turn (auto).
struct KindChoice
{
    ProxyKind kind = ProxyKind::Http;
    bool find = false;
};

// Which entries the written results keep.
// Anonymous keeps the elite ones as well.
enum class OnlyFilter { All, Working, Anonymous, Elite };

// The entries at positions K, K + N, K + 2N, ... of a list (from 0).
struct Shard
{
    int index = 0;
    int count = 1;
};

// A test page is a few KiB; a proxy that sends more is cut off there.
constexpr qsizetype DefaultMaxPageSize = 64 * 1024;
constexpr qsizetype MaxPageSize = 16 * 1024 * 1024;

constexpr int DefaultCanarySeconds = 5;
constexpr int DefaultJudgeWaitSeconds = 120;

// The command line as given, checked for form and range but not yet merged
// with the settings file: an option left out is empty here.
struct CheckOptions
{
    QString list;   // the list file; "-" for standard input; empty for the settings' File
    QString output; // -o; "-" for standard output; empty to write back into the list
    // Lists at URLs besides LIST (--source, more than once), a file of them
    // (--sources) and the proxy they are fetched through (--source-proxy).
    QStringList sources;
    QString sourcesFile;
    QString sourceProxy;
    bool noSettings = false;
    bool noPreflight = false;

    QStringList urls; // -u, in order; empty for the settings' URL
    std::optional<QString> key;
    std::optional<QString> ip; // AutomaticIp to take it from the direct fetch
    QStringList extraIps;      // the user's other addresses, from further --ip
    std::optional<QString> hostName;
    std::optional<TestMode> mode;
    std::optional<KindChoice> kind;

    int parallel = 0;                               // 0 for auto
    int threads = 0;                                // 0 for auto
    std::chrono::milliseconds connectTimeout{5000}; // 0 for none
    std::chrono::milliseconds timeout{15000};
    qsizetype maxPageSize = DefaultMaxPageSize;
    // As --save names it: each (EachTest), end (EndAll), every:MINUTES
    // (EachTimeAndEnd) or none (Never).
    std::optional<SavePolicy> save;
    OnlyFilter only = OnlyFilter::All;
    std::optional<Shard> shard;
    QString caCertificates;
    QString proxyCaCertificates;
    bool tunnel = false;
    QString judgeSecretFile; // empty: pages are not asked to be signed

    // Runs over several test pages, their canaries and retries.
    QString judgesFile;                                            // --judges
    std::chrono::milliseconds canary{DefaultCanarySeconds * 1000}; // 0 for none
    std::chrono::milliseconds judgeWait{DefaultJudgeWaitSeconds * 1000};
    int retries = 0;
    // The user's own sites, fetched through every proxy that passed.
    QStringList targets;
    QByteArray targetKey;
    bool requireTargets = false;

    bool json = false;
    bool quiet = false;
    bool progress = false;

    // The history: where it is (a file or a postgresql:// URL), how long its
    // probes are kept.
    QString history;
    std::optional<std::chrono::milliseconds> keep;
    // What it answers: --report (over --history), or --from-history DB, a
    // pool of the proxies that pass.
    bool report = false;
    QString fromHistory;
    std::optional<std::chrono::milliseconds> since;
    std::optional<double> minUptime;
    std::optional<std::chrono::milliseconds> seenWithin;
    // The exit's country: the GeoIP databases named (empty: those found in
    // the usual folders; NoGeoIp: none), and the countries kept or dropped
    // (upper case).
    QStringList geoip;
    QStringList onlyCountries;
    QStringList excludeCountries;
    // Check again and again, a pass every so often from the start of the
    // one before.
    std::optional<std::chrono::milliseconds> watch;
    // The line printed for every probe besides --json: "csv" or a template
    // (checked by ProbeLineFormat::parse).
    std::optional<QString> format;
    // A working proxy slower than this is no working one for --only.
    std::optional<qint64> maxTimeMs;
    // The results written at the end go fastest first.
    bool sortByTime = false;
};

// The --geoip that asks for no GeoIP database at all.
inline const QString NoGeoIp = QStringLiteral("none");

// The --ip that asks for the address the test page shows in the direct fetch.
inline const QString AutomaticIp = QStringLiteral("auto");

// The limits the options are checked against.
constexpr int MaxParallel = 10000;
constexpr int MaxThreads = 64;
constexpr double MaxTimeoutSeconds = 180; // the cap every probe has anyway
constexpr int MaxSaveMinutes = 10000;
constexpr int MaxRetries = 10;
constexpr double MaxCanarySeconds = 3600;
constexpr double MaxJudgeWaitSeconds = 86400;

// What the command line asks for.
struct ParsedCommandLine
{
    enum Action { Run, Help, Version, UsageError };
    Action action = Run;
    CheckOptions options;
    QString error; // for UsageError: why, in one line, without the program's name
};

// Reads the program's arguments (the program name first, as
// QCoreApplication::arguments() gives them).
ParsedCommandLine parseCommandLine(const QStringList &arguments);

// The text --help prints.
QString helpText();

} // namespace vandrel::cli
