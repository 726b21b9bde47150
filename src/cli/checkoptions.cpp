#include "cli/checkoptions.h"

#include "cli/messages.h"
#include "cli/probelines.h"
#include "core/net/fetchplan.h"
#include "history/filtervalues.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vandrel::cli {

namespace {

// A value that does not fit its option; the text says why.
class BadValue : public std::runtime_error
{
public:
    explicit BadValue(const QString &reason)
        : std::runtime_error(reason.toStdString())
        , reason_(reason)
    {
    }
    const QString &reason() const { return reason_; }

private:
    QString reason_;
};

// Every option of the program, in the order --help lists them.
struct OptionTable
{
    QCommandLineOption url{{QStringLiteral("u"), QStringLiteral("url")},
                           QStringLiteral("The test page, http:// or https://, fetched through every proxy; given "
                                          "more than once, the probes are spread over the pages in turn (default: "
                                          "URL of the settings)."),
                           QStringLiteral("URL")};
    QCommandLineOption judges{QStringLiteral("judges"),
                              QStringLiteral("Test pages from FILE, one \"URL<TAB>key phrase\" a line; a line "
                                             "with a URL alone takes --key; pages given with --url come first."),
                              QStringLiteral("FILE")};
    QCommandLineOption canary{QStringLiteral("canary"),
                              QStringLiteral("Fetch each test page directly every SECONDS while the run goes on; a "
                                             "page that fails it is left out until it passes again, and the probes "
                                             "that failed through it meanwhile are run again; 0 for none (default: "
                                             "%1).")
                                  .arg(DefaultCanarySeconds),
                              QStringLiteral("SECONDS")};
    QCommandLineOption judgeWait{QStringLiteral("judge-wait"),
                                 QStringLiteral("While every test page is down the run waits; after SECONDS it ends "
                                                "with status 1 (default: %1).")
                                     .arg(DefaultJudgeWaitSeconds),
                                 QStringLiteral("SECONDS")};
    QCommandLineOption retries{QStringLiteral("retries"),
                               QStringLiteral("Try a proxy that failed by a time-out, a reset or a broken transfer up "
                                              "to N more times, through another test page where there are several; "
                                              "0 to %1 (default: 0).")
                                   .arg(MaxRetries),
                               QStringLiteral("N")};
    QCommandLineOption target{QStringLiteral("target"),
                              QStringLiteral("After a proxy passed the test page, fetch URL through it too, and say "
                                             "how it went in the JSON line; may be given more than once."),
                              QStringLiteral("URL")};
    QCommandLineOption targetKey{QStringLiteral("target-key"),
                                 QStringLiteral("A phrase the targets' real pages contain; without it any 2xx reply "
                                                "counts."),
                                 QStringLiteral("TEXT")};
    QCommandLineOption requireTargets{QStringLiteral("require-targets"),
                                      QStringLiteral("With --only, count a proxy as working only when every target "
                                                     "came back through it.")};
    QCommandLineOption key{{QStringLiteral("k"), QStringLiteral("key")},
                           QStringLiteral("A phrase the test page always contains; only a page with it gets a verdict "
                                          "(default: Key of the settings, else none)."),
                           QStringLiteral("TEXT")};
    QCommandLineOption ip{QStringLiteral("ip"),
                          QStringLiteral("Your own address as the test page shows it; a page that shows it is "
                                         "transparent (non-anonymous). auto takes the one the test page shows in "
                                         "the direct fetch before the run (over IPv4 and IPv6 where the test "
                                         "page's host has both); an empty ADDRESS is none. May be given more than "
                                         "once, for each of your addresses (default: IP of the settings, else "
                                         "auto)."),
                          QStringLiteral("ADDRESS")};
    QCommandLineOption hostName{QStringLiteral("host-name"),
                                QStringLiteral("Your own host name as the test page shows it; a page that shows it "
                                               "is transparent (non-anonymous) (default: HostName of the settings, "
                                               "else none)."),
                                QStringLiteral("NAME")};
    QCommandLineOption mode{{QStringLiteral("m"), QStringLiteral("mode")},
                            QStringLiteral("How each entry is used: proxy (an HTTP proxy), delegate "
                                           "(http://host:port/-_-URL) or chained (http://host:port/URL) (default: "
                                           "Test of the settings, else proxy)."),
                            QStringLiteral("MODE")};
    QCommandLineOption kind{QStringLiteral("kind"),
                            QStringLiteral("How an entry without a scheme (socks5://host and the like) is used in "
                                           "the proxy mode: http, https, socks4, socks4a, socks5, socks5h, or auto, "
                                           "which tries HTTP, HTTPS, SOCKS5 and SOCKS4 in turn and writes the first "
                                           "that reaches the test page into the results as the entry's scheme "
                                           "(default: http)."),
                            QStringLiteral("KIND")};
    QCommandLineOption parallel{
        {QStringLiteral("j"), QStringLiteral("parallel")},
        QStringLiteral("Probes in flight at once, 1 to %1, or auto: from 200, raised while the probes "
                       "finished a second still grow, lowered when they stop growing or the "
                       "program falls behind, within the open-file limit (default: auto).")
            .arg(MaxParallel),
        QStringLiteral("N")};
    QCommandLineOption threads{QStringLiteral("threads"),
                               QStringLiteral("Engines checking side by side, each a thread with its own event loop "
                                              "and a share of the entries, 1 to %1, or auto: as many as the list "
                                              "and --parallel are large enough to keep busy, at most one a core "
                                              "(default: auto). 1 checks on one thread, as the window does.")
                                   .arg(MaxThreads),
                               QStringLiteral("N")};
    QCommandLineOption connectTimeout{QStringLiteral("connect-timeout"),
                                      QStringLiteral("Give up on a proxy that has not accepted the connection within "
                                                     "SECONDS; 0 for no limit (default: 5)."),
                                      QStringLiteral("SECONDS")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("Give up on a probe that has not ended within SECONDS, up to %1, the "
                                              "cap of every probe (default: 15).")
                                   .arg(MaxTimeoutSeconds),
                               QStringLiteral("SECONDS")};
    QCommandLineOption maxPageSize{QStringLiteral("max-page-size"),
                                   QStringLiteral("Keep at most BYTES of each page (a K or M after the number "
                                                  "counts KiB or MiB), up to 16M; a proxy whose page is larger "
                                                  "fails as too large, so that a run holds at most --parallel "
                                                  "times this, whatever the proxies send (default: 64K)."),
                                   QStringLiteral("BYTES")};
    QCommandLineOption save{QStringLiteral("save"),
                            QStringLiteral("When the results are written: each (after every probe), end (once, when "
                                           "the run is over), every:MINUTES (after a probe, once more than MINUTES "
                                           "have passed since the last save) or none (default: the save policy of "
                                           "the settings, else end). Standard output gets the results once, at the "
                                           "end."),
                            QStringLiteral("WHEN")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Write the results to FILE, replaced in one step, instead of back into "
                                             "LIST; \"-\" for standard output (default: LIST)."),
                              QStringLiteral("FILE")};
    QCommandLineOption only{QStringLiteral("only"),
                            QStringLiteral("Write only the proxies with a verdict (working), only those that hide "
                                           "your address (anonymous, which takes the elite ones too) or only those "
                                           "that also hide that they are proxies (elite); needs --output or "
                                           "standard output, so that no entry of LIST is dropped (default: all)."),
                            QStringLiteral("WHICH")};
    QCommandLineOption source{QStringLiteral("source"),
                              QStringLiteral("Also check the proxies of the list at URL (http:// or https://), "
                                             "fetched before the run; more than once for more lists. Entries found "
                                             "in several lists, and in LIST, are checked once (default: none)."),
                              QStringLiteral("URL")};
    QCommandLineOption sources{QStringLiteral("sources"),
                               QStringLiteral("Also check the lists at the URLs in FILE, one a line, each optionally "
                                              "after the kind of its entries without a scheme (socks5 "
                                              "https://host/socks5.txt) (default: none)."),
                               QStringLiteral("FILE")};
    QCommandLineOption sourceProxy{QStringLiteral("source-proxy"),
                                   QStringLiteral("Fetch the lists at URLs through this proxy, "
                                                  "[scheme://][user:password@]host:port (default: directly, never "
                                                  "through a proxy of a list)."),
                                   QStringLiteral("PROXY")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Print one JSON object per finished probe on standard output, as it "
                                           "finishes, with its level: transparent, anonymous or elite.")};
    QCommandLineOption shard{QStringLiteral("shard"),
                             QStringLiteral("Check only the entries whose position (from 0) modulo N is K, so that N "
                                            "jobs share one list; needs --output or standard output (default: "
                                            "every entry)."),
                             QStringLiteral("K/N")};
    QCommandLineOption caCert{QStringLiteral("cacert"),
                              QStringLiteral("Trust the certificates in FILE (PEM) for an https:// test page instead "
                                             "of the system's; certificates are always checked."),
                              QStringLiteral("FILE")};
    QCommandLineOption proxyCaCert{QStringLiteral("proxy-cacert"),
                                   QStringLiteral("Check the certificate of every HTTPS proxy (https://host) against "
                                                  "the certificates in FILE (PEM); without it a proxy's own "
                                                  "certificate is not checked, the test page's always is."),
                                   QStringLiteral("FILE")};
    QCommandLineOption judgeSecretFile{
        QStringLiteral("judge-secret-file"),
        QStringLiteral("Send a fresh nonce with every probe and take only pages that vandrel-judge signed for it with "
                       "the secret in FILE (its --secret-file); any other page is tampered, without a verdict."),
        QStringLiteral("FILE")};
    QCommandLineOption tunnel{QStringLiteral("tunnel"),
                              QStringLiteral("Fetch an http:// test page through a CONNECT tunnel of each HTTP or "
                                             "HTTPS proxy too, for proxies that only tunnel (an https:// page "
                                             "always goes through one).")};
    QCommandLineOption noPreflight{QStringLiteral("no-preflight"),
                                   QStringLiteral("Skip the direct fetch of the test page before the run, which "
                                                  "makes sure that it is up and holds the key phrase, and finds your "
                                                  "address for --ip auto.")};
    QCommandLineOption noSettings{QStringLiteral("no-settings"),
                                  QStringLiteral("Ignore the settings file; vandrel-check never writes it.")};
    QCommandLineOption progress{QStringLiteral("progress"),
                                QStringLiteral("Print progress to standard error every 5 seconds also when it is no "
                                               "terminal (on a terminal it is always shown).")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("Print nothing but errors.")};
    QCommandLineOption history{QStringLiteral("history"),
                               QStringLiteral("Record every finished probe in the history DB: an SQLite file "
                                              "(created readable by you alone: it holds the entries with their "
                                              "passwords), or a postgresql://[USER[:PASSWORD]@]HOST[:PORT]/NAME URL "
                                              "for a database many machines share. --report reads it."),
                               QStringLiteral("DB")};
    QCommandLineOption keep{QStringLiteral("keep"),
                            QStringLiteral("Remove the probes older than DURATION (such as 30d; units ms, s, m, h, "
                                           "d, w) from the history before recording (default: keep them all)."),
                            QStringLiteral("DURATION")};
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("Check nothing: print what the --history says of each proxy (checks, "
                                             "working share, last seen working, median and 90th percentile time, "
                                             "last level, kind, exit address and country), as a table on a "
                                             "terminal, else (or with --json) as JSON lines.")};
    QCommandLineOption fromHistory{QStringLiteral("from-history"),
                                   QStringLiteral("Check nothing: write the proxies of the history DB that pass "
                                                  "--min-uptime, --seen-within and the filters as a list file to "
                                                  "--output (default: standard output)."),
                                   QStringLiteral("DB")};
    QCommandLineOption since{QStringLiteral("since"),
                             QStringLiteral("With --report or --from-history: only the probes of the last DURATION "
                                            "(default: all)."),
                             QStringLiteral("DURATION")};
    QCommandLineOption minUptime{QStringLiteral("min-uptime"),
                                 QStringLiteral("With --report or --from-history: only the proxies that worked in at "
                                                "least this share of their checks, from 0 to 1 (default: 0)."),
                                 QStringLiteral("SHARE")};
    QCommandLineOption seenWithin{QStringLiteral("seen-within"),
                                  QStringLiteral("With --report or --from-history: only the proxies seen working in "
                                                 "the last DURATION (default: any time)."),
                                  QStringLiteral("DURATION")};
    QCommandLineOption geoip{QStringLiteral("geoip"),
                             QStringLiteral("Look the exit address up in the MaxMind-format database FILE (.mmdb: "
                                            "Country, City or ASN), for country, asn and org in the JSON lines and "
                                            "the history; may be given more than once; none for no database "
                                            "(default: every .mmdb file in /usr/share/GeoIP and /var/lib/GeoIP)."),
                             QStringLiteral("FILE")};
    QCommandLineOption onlyCountry{QStringLiteral("only-country"),
                                   QStringLiteral("Write (or report) only the proxies whose exit is in one of the "
                                                  "countries CC,CC,... (ISO 3166 codes, such as DE,FR); needs a "
                                                  "GeoIP database."),
                                   QStringLiteral("CC")};
    QCommandLineOption excludeCountry{QStringLiteral("exclude-country"),
                                      QStringLiteral("Write (or report) none of the proxies whose exit is in one of "
                                                     "the countries CC,CC,...; needs a GeoIP database."),
                                      QStringLiteral("CC")};
    QCommandLineOption watch{QStringLiteral("watch"),
                             QStringLiteral("Keep checking: read the list and check it, then again INTERVAL after "
                                            "the start of that pass (at once when it took longer), saving and "
                                            "recording every pass, until SIGINT or SIGTERM; a pass that fails "
                                            "ends it with its status (default: one pass)."),
                             QStringLiteral("INTERVAL")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("Print a line for every finished probe on standard output, as --json "
                                             "does: csv (RFC 4180, with a header line) or a TEMPLATE with the "
                                             "fields {host} (without scheme and credentials), {port}, {kind}, {ip}, "
                                             "{exit_ip}, {level}, {ms} and {country}, such as "
                                             "'socks5://{host}:{port}'; --only applies to them."),
                              QStringLiteral("FORMAT")};
    QCommandLineOption maxTime{QStringLiteral("max-time"),
                               QStringLiteral("A working proxy slower than MS milliseconds counts as not working for "
                                              "--only (default: no limit)."),
                               QStringLiteral("MS")};
    QCommandLineOption sort{QStringLiteral("sort"),
                            QStringLiteral("time: write the list (and the report and pool) fastest first, the "
                                           "proxies that did not work after them (default: in the list's order)."),
                            QStringLiteral("ORDER")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version and exit.")};

    void addTo(QCommandLineParser &parser) const
    {
        for (const QCommandLineOption *option : {&url,         &judges,
                                                 &canary,      &judgeWait,
                                                 &retries,     &target,
                                                 &targetKey,   &requireTargets,
                                                 &key,         &ip,
                                                 &hostName,    &mode,
                                                 &kind,        &parallel,
                                                 &threads,     &connectTimeout,
                                                 &timeout,     &maxPageSize,
                                                 &save,        &output,
                                                 &only,        &source,
                                                 &sources,     &sourceProxy,
                                                 &json,        &shard,
                                                 &caCert,      &proxyCaCert,
                                                 &tunnel,      &judgeSecretFile,
                                                 &noPreflight, &noSettings,
                                                 &progress,    &quiet,
                                                 &history,     &keep,
                                                 &report,      &fromHistory,
                                                 &since,       &minUptime,
                                                 &seenWithin,  &geoip,
                                                 &onlyCountry, &excludeCountry,
                                                 &watch,       &format,
                                                 &maxTime,     &sort,
                                                 &help,        &version})
            parser.addOption(*option);
    }
};

void setUpParser(QCommandLineParser &parser, const OptionTable &table)
{
    parser.setApplicationDescription(QStringLiteral(
        "Checks the proxies of a list file: fetches a test page through each of them, many at once, "
        "and writes the results back, as the Vandrel window does.\n\n"
        "LIST is a list file (host TAB port a line) or a list as published (host:port, "
        "scheme://host:port, scheme://user:password@host:port, [v6address]:port, one a line), "
        "written back as a list file; \"-\" reads it from standard input and writes the results to "
        "standard output (default: File of the settings). LIST may be an http:// or https:// URL "
        "of a list, a page with a table of proxies or a JSON answer; the results of lists at URLs go "
        "to --output or else to standard output, never back to a URL. A host may carry a scheme (http, https, "
        "socks4, socks4a, socks5, socks5h) and user:password@; passwords are never printed."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    table.addTo(parser);
    parser.addPositionalArgument(QStringLiteral("LIST"), QStringLiteral("The proxy list file, \"-\", or a URL."),
                                 QStringLiteral("[LIST]"));
}

// A whole number in [low, high], written in plain decimal.
int wholeNumber(const QString &text, int low, int high, const QString &what)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    bool ok = digits.match(text).hasMatch();
    const int value = ok ? text.toInt(&ok) : 0;
    if (!ok || value < low || value > high)
        throw BadValue(QStringLiteral("%1 must be a whole number from %2 to %3, not %4")
                           .arg(what)
                           .arg(low)
                           .arg(high)
                           .arg(quoted(text)));
    return value;
}

// A number of seconds in plain decimal, fractions allowed; nothing when the
// text is no such number.
std::optional<double> decimalSeconds(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    bool ok = decimal.match(text).hasMatch();
    const double value = ok ? QLocale::c().toDouble(text, &ok) : 0;
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Seconds, fractions allowed, from 0 (when allowed) to the cap, to the
// nearest millisecond.
std::chrono::milliseconds seconds(const QString &text, bool zeroAllowed, const QString &what)
{
    const std::optional<double> value = decimalSeconds(text);
    const auto ms = std::chrono::milliseconds(value ? std::llround(*value * 1000) : 0);
    if (!value || *value > MaxTimeoutSeconds || (ms.count() == 0 && !(zeroAllowed && *value == 0)))
        throw BadValue(QStringLiteral("%1 must be a number of seconds %2 %3, not %4")
                           .arg(what, zeroAllowed ? QStringLiteral("from 0 to") : QStringLiteral("above 0 up to"))
                           .arg(MaxTimeoutSeconds)
                           .arg(quoted(text)));
    return ms;
}

// Seconds from 0 up to `max`, fractions allowed, to the nearest millisecond.
std::chrono::milliseconds secondsUpTo(const QString &text, double max, const QString &what)
{
    const std::optional<double> value = decimalSeconds(text);
    if (!value || *value > max)
        throw BadValue(
            QStringLiteral("%1 must be a number of seconds from 0 to %2, not %3").arg(what).arg(max).arg(quoted(text)));
    return std::chrono::milliseconds(std::llround(*value * 1000));
}

// Bytes, whole, as a number with K (KiB) or M (MiB) after it or none, from
// 1 to MaxPageSize.
qsizetype byteCount(const QString &text, const QString &what)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})([KM]?)$"));
    const QRegularExpressionMatch match = form.match(text);
    const qint64 unit = match.captured(2) == QLatin1String("M") ? 1024 * 1024 : match.captured(2).isEmpty() ? 1 : 1024;
    const qint64 value = match.hasMatch() ? match.captured(1).toLongLong() * unit : 0;
    if (value < 1 || value > MaxPageSize)
        throw BadValue(QStringLiteral("%1 must be a number of bytes from 1 to 16M (K for KiB, M for MiB), not %2")
                           .arg(what, quoted(text)));
    return qsizetype(value);
}

TestMode testMode(const QString &text)
{
    if (text == QLatin1String("proxy"))
        return TestMode::Proxy;
    if (text == QLatin1String("delegate"))
        return TestMode::Delegate;
    if (text == QLatin1String("chained"))
        return TestMode::Chained;
    throw BadValue(QStringLiteral("--mode must be proxy, delegate or chained, not %1").arg(quoted(text)));
}

KindChoice kindChoice(const QString &text)
{
    if (text == QLatin1String("auto"))
        return {ProxyKind::Http, true};
    // Lower case only, as the other values.
    if (const std::optional<ProxyKind> kind = proxyKindFromName(text.toLatin1());
        kind && text == text.toLower() && proxyKindName(*kind) == text.toLatin1())
        return {*kind, false};
    throw BadValue(QStringLiteral("--kind must be http, https, socks4, socks4a, socks5, socks5h or auto, not %1")
                       .arg(quoted(text)));
}

SavePolicy savePolicyOption(const QString &text)
{
    if (text == QLatin1String("each"))
        return {SavePolicy::When::EachTest, 0};
    if (text == QLatin1String("end"))
        return {SavePolicy::When::EndAll, 0};
    if (text == QLatin1String("none"))
        return {SavePolicy::When::Never, 0};
    const QString every = QStringLiteral("every:");
    if (text.startsWith(every))
        return {SavePolicy::When::EachTimeAndEnd,
                wholeNumber(text.mid(every.size()), 0, MaxSaveMinutes,
                            QStringLiteral("The minutes of --save every:MINUTES"))};
    throw BadValue(QStringLiteral("--save must be each, end, every:MINUTES or none, not %1").arg(quoted(text)));
}

OnlyFilter onlyFilter(const QString &text)
{
    try {
        switch (history::lastProbeValue(text)) {
        case history::LastProbe::Anonymous:
            return OnlyFilter::Anonymous;
        case history::LastProbe::Elite:
            return OnlyFilter::Elite;
        case history::LastProbe::Any:
        case history::LastProbe::Working:
            break;
        }
        return OnlyFilter::Working;
    } catch (const history::FilterValueError &e) {
        throw BadValue(e.reason());
    }
}

Shard shard(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]+)/([0-9]+)$"));
    const QRegularExpressionMatch match = form.match(text);
    const QString reason = QStringLiteral("--shard must be K/N with N from 1 to %1 and K from 0 to N-1, not %2")
                               .arg(std::numeric_limits<int>::max())
                               .arg(quoted(text));
    if (!match.hasMatch())
        throw BadValue(reason);
    bool indexOk = false;
    bool countOk = false;
    const int index = match.captured(1).toInt(&indexOk);
    const int count = match.captured(2).toInt(&countOk);
    if (!indexOk || !countOk || count < 1 || index >= count)
        throw BadValue(reason);
    return {index, count};
}

std::chrono::milliseconds durationValue(const QString &text, const QString &option)
{
    try {
        return history::durationValue(text, option);
    } catch (const history::FilterValueError &e) {
        throw BadValue(e.reason());
    }
}

double shareValue(const QString &text, const QString &option)
{
    try {
        return history::shareValue(text, option);
    } catch (const history::FilterValueError &e) {
        throw BadValue(e.reason());
    }
}

QStringList countryCodes(const QStringList &values, const QString &option)
{
    try {
        return history::countryCodes(values, option);
    } catch (const history::FilterValueError &e) {
        throw BadValue(e.reason());
    }
}

// The one value of an option that may be given once.
QString singleValue(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const QStringList values = parser.values(option);
    if (values.size() > 1)
        throw BadValue(QStringLiteral("--%1 given more than once").arg(option.names().constLast()));
    return values.constFirst();
}

CheckOptions readOptions(const QCommandLineParser &parser, const OptionTable &table)
{
    CheckOptions options;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        throw BadValue(QStringLiteral("one LIST only, not %1: %2")
                           .arg(positional.size())
                           .arg(positional.join(QLatin1String(", "))));
    if (!positional.isEmpty()) {
        options.list = positional.constFirst();
        if (options.list.isEmpty())
            throw BadValue(QStringLiteral("LIST is empty"));
    }
    auto text = [&](const QCommandLineOption &option) -> std::optional<QString> {
        if (!parser.isSet(option))
            return std::nullopt;
        return singleValue(parser, option);
    };
    // Empty when left out; an empty name given is an error.
    auto fileName = [&](const QCommandLineOption &option, const QString &whenEmpty) {
        const std::optional<QString> value = text(option);
        if (value && value->isEmpty())
            throw BadValue(whenEmpty);
        return value.value_or(QString());
    };
    options.noSettings = parser.isSet(table.noSettings);
    options.noPreflight = parser.isSet(table.noPreflight);
    options.urls = parser.values(table.url);
    for (const QString &url : std::as_const(options.urls)) {
        if (url.isEmpty())
            throw BadValue(QStringLiteral("--url is empty"));
    }
    options.judgesFile = fileName(table.judges, QStringLiteral("--judges needs a file name"));
    if (const auto value = text(table.canary))
        options.canary = secondsUpTo(*value, MaxCanarySeconds, QStringLiteral("--canary"));
    if (const auto value = text(table.judgeWait))
        options.judgeWait = secondsUpTo(*value, MaxJudgeWaitSeconds, QStringLiteral("--judge-wait"));
    if (const auto value = text(table.retries))
        options.retries = wholeNumber(*value, 0, MaxRetries, QStringLiteral("--retries"));
    options.targets = parser.values(table.target);
    for (const QString &url : std::as_const(options.targets)) {
        if (!isHttpUrl(url))
            throw BadValue(QStringLiteral("--target %1 is no http:// or https:// URL").arg(quoted(url)));
    }
    if (const auto value = text(table.targetKey))
        options.targetKey = value->toUtf8();
    options.requireTargets = parser.isSet(table.requireTargets);
    if (options.requireTargets && options.targets.isEmpty())
        throw BadValue(QStringLiteral("--require-targets needs a --target"));
    options.key = text(table.key);
    // Every --ip is an address of the user's; auto among them asks for the
    // direct fetch's as well, and an empty one alone says there is none.
    const QStringList ips = parser.values(table.ip);
    if (ips.contains(AutomaticIp))
        options.ip = AutomaticIp;
    else if (!ips.isEmpty())
        options.ip = ips.constFirst();
    for (const QString &ip : ips) {
        if (ip != AutomaticIp && !ip.isEmpty() && ip != options.ip)
            options.extraIps.append(ip);
    }
    options.hostName = text(table.hostName);
    if (const auto value = text(table.mode))
        options.mode = testMode(*value);
    if (const auto value = text(table.kind))
        options.kind = kindChoice(*value);
    if (const auto value = text(table.parallel))
        options.parallel =
            *value == QLatin1String("auto") ? 0 : wholeNumber(*value, 1, MaxParallel, QStringLiteral("--parallel"));
    if (const auto value = text(table.threads))
        options.threads =
            *value == QLatin1String("auto") ? 0 : wholeNumber(*value, 1, MaxThreads, QStringLiteral("--threads"));
    if (const auto value = text(table.connectTimeout))
        options.connectTimeout = seconds(*value, true, QStringLiteral("--connect-timeout"));
    if (const auto value = text(table.timeout))
        options.timeout = seconds(*value, false, QStringLiteral("--timeout"));
    if (const auto value = text(table.maxPageSize))
        options.maxPageSize = byteCount(*value, QStringLiteral("--max-page-size"));
    if (const auto value = text(table.save))
        options.save = savePolicyOption(*value);
    options.output = fileName(table.output, QStringLiteral("--output needs a file name or -"));
    options.sources = parser.values(table.source);
    options.sourcesFile = fileName(table.sources, QStringLiteral("--sources needs a file name"));
    if (const auto value = text(table.sourceProxy); value && value->isEmpty())
        throw BadValue(QStringLiteral("--source-proxy needs a proxy"));
    options.sourceProxy = text(table.sourceProxy).value_or(QString());
    if (const auto value = text(table.only))
        options.only = onlyFilter(*value);
    if (const auto value = text(table.shard))
        options.shard = shard(*value);
    options.caCertificates = fileName(table.caCert, QStringLiteral("--cacert needs a file name"));
    options.proxyCaCertificates = fileName(table.proxyCaCert, QStringLiteral("--proxy-cacert needs a file name"));
    options.tunnel = parser.isSet(table.tunnel);
    options.judgeSecretFile = fileName(table.judgeSecretFile, QStringLiteral("--judge-secret-file needs a file name"));
    options.json = parser.isSet(table.json);
    options.quiet = parser.isSet(table.quiet);
    options.progress = parser.isSet(table.progress);
    options.history = fileName(table.history, QStringLiteral("--history needs a file name or a postgresql:// URL"));
    if (const auto value = text(table.keep))
        options.keep = durationValue(*value, QStringLiteral("--keep"));
    options.report = parser.isSet(table.report);
    options.fromHistory =
        fileName(table.fromHistory, QStringLiteral("--from-history needs a file name or a postgresql:// URL"));
    if (const auto value = text(table.since))
        options.since = durationValue(*value, QStringLiteral("--since"));
    if (const auto value = text(table.minUptime))
        options.minUptime = shareValue(*value, QStringLiteral("--min-uptime"));
    if (const auto value = text(table.seenWithin))
        options.seenWithin = durationValue(*value, QStringLiteral("--seen-within"));
    options.geoip = parser.values(table.geoip);
    if (options.geoip.contains(QString()))
        throw BadValue(QStringLiteral("--geoip needs a file name or none"));
    if (options.geoip.contains(NoGeoIp) && options.geoip.size() > 1)
        throw BadValue(QStringLiteral("--geoip none goes with no other --geoip"));
    if (const auto value = text(table.format)) {
        QString why;
        if (!ProbeLineFormat::parse(*value, &why))
            throw BadValue(QStringLiteral("--format must be csv or a template: %1").arg(why));
        options.format = *value;
    }
    if (const auto value = text(table.maxTime))
        options.maxTimeMs = wholeNumber(*value, 1, 180'000, QStringLiteral("--max-time"));
    if (const auto value = text(table.sort)) {
        if (*value != QLatin1String("time"))
            throw BadValue(QStringLiteral("--sort must be time, not %1").arg(quoted(*value)));
        options.sortByTime = true;
    }
    if (const auto value = text(table.watch))
        options.watch = durationValue(*value, QStringLiteral("--watch"));
    options.onlyCountries = countryCodes(parser.values(table.onlyCountry), QStringLiteral("--only-country"));
    options.excludeCountries = countryCodes(parser.values(table.excludeCountry), QStringLiteral("--exclude-country"));
    return options;
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    const OptionTable table;
    QCommandLineParser parser;
    setUpParser(parser, table);
    ParsedCommandLine parsed;
    if (!parser.parse(arguments)) {
        parsed.action = ParsedCommandLine::UsageError;
        parsed.error = parser.errorText();
        return parsed;
    }
    if (parser.isSet(table.help)) {
        parsed.action = ParsedCommandLine::Help;
        return parsed;
    }
    if (parser.isSet(table.version)) {
        parsed.action = ParsedCommandLine::Version;
        return parsed;
    }
    try {
        parsed.options = readOptions(parser, table);
    } catch (const BadValue &e) {
        parsed.action = ParsedCommandLine::UsageError;
        parsed.error = e.reason();
    }
    return parsed;
}

QString helpText()
{
    const OptionTable table;
    QCommandLineParser parser;
    setUpParser(parser, table);
    // The usage line names the program as it is installed, not as it was
    // started.
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: vandrel-check [options] [LIST]"));
    return text
        + QStringLiteral("\nExit status:\n"
                         "  0    the run completed, whether or not any proxy works\n"
                         "  1    the list could not be read or the results could not be written; or\n"
                         "       the history (or a GeoIP database) could not be opened, read or written; or\n"
                         "       no source (LIST, --source, --sources) gave an entry; or\n"
                         "       no test page could be fetched directly with its key phrase, and\n"
                         "       nothing was checked; or every test page stayed down past --judge-wait\n"
                         "  2    a usage error: an unknown option, a value out of range, no test URL;\n"
                         "       or no one clear address of yours on the test page to take as --ip\n"
                         "  130  stopped by SIGINT (a second SIGINT ends it at once)\n"
                         "  143  stopped by SIGTERM\n");
}

} // namespace vandrel::cli
