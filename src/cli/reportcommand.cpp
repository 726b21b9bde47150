/*
 * Answers from the stored history, probes nothing, and returns an exit status. runReport first
 * refuses options that do not fit together, then copies the filters over, reads the reports and
 * has them narrowed to `kept`. From there it takes one of two paths: a pool goes out as a proxy
 * list, to standard output or a file, while a report becomes a table or JSON lines, built whole in
 * memory before it is written. One `now`, taken before the read, serves the period, the selection
 * and the ages, so that they agree.
 */
#include "cli/reportcommand.h"

#include "cli/exitstatus.h"
#include "cli/messages.h"
#include "cli/terminal.h"
#include "core/check/jsonline.h"
#include "core/list/listfile.h"
#include "core/list/proxyentry.h"
#include "history/historyerror.h"
#include "history/historyreport.h"
#include "history/poolfilter.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace vandrel::cli {

namespace {

// "2026-12-19T04:26:40Z", as Qt::ISODate writes a time in UTC, by the
// calendar of <chrono>: a report writes two a proxy, and QDateTime's way
// took a fifth of a large report's time.
QString isoTime(qint64 ms)
{
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds(ms)};
    // floor, not a cast, which would round towards zero: 1 ms before 1970 must fall on 1969-12-31
    // at 23:59:59, not on 1970-01-01 with a negative time. So `at - day` stays within 0 and 24
    // hours.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{floor<seconds>(at - day)};
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                                     unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                                     int(time.minutes().count()), int(time.seconds().count()));
    return QString::fromLatin1(text, length);
}

// "never", "now", "42 s ago", "5 min ago", "3 h ago", "2 d ago".
QString ageText(std::optional<qint64> at, qint64 now)
{
    if (!at)
        return QStringLiteral("never");
    // A time later than `now`, as after a clock set back, counts as 0 s. The divisions below round
    // down: 119 s gives "1 min ago", 86399 s gives "23 h ago".
    const qint64 seconds = std::max<qint64>(0, (now - *at) / 1000);
    if (seconds < 60)
        return QStringLiteral("%1 s ago").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h ago").arg(seconds / 3600);
    return QStringLiteral("%1 d ago").arg(seconds / 86400);
}

QString optionalMs(std::optional<qint64> ms)
{
    return ms ? QString::number(*ms) : QStringLiteral("-");
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// The host may carry a password, so it is redacted before it is shown; jsonLines does the same.
QString proxyText(const history::ProxyReport &report)
{
    return QString::fromLatin1(redactProxyText(report.host)) + QLatin1Char(':') + QString::fromLatin1(report.port);
}

// Turns an empty text into no value, so that a reader of the JSON can tell "not known" from a
// text.
std::optional<QString> optionalText(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QByteArray jsonLines(const std::vector<const history::ProxyReport *> &reports)
{
    QByteArray out;
    out.reserve(qsizetype(reports.size()) * 320);
    for (const history::ProxyReport *report : reports) {
        JsonLine line;
        line.add("host", QString::fromLatin1(redactProxyText(report->host)));
        // A port that reads as a number is written as one, "8080" as 8080; anything else stays a
        // string, so the proxy still gets its line.
        if (bool ok = false; report->port.toInt(&ok), ok)
            line.add("port", qint64(report->port.toInt()));
        else
            line.add("port", QString::fromLatin1(report->port));
        line.add("checks", report->checks)
            .add("working", report->working)
            .addDecimal("share", report->workingShare(), 4)
            .addOptional("last_working",
                         report->lastWorkingAt ? std::optional<QString>(isoTime(*report->lastWorkingAt)) : std::nullopt)
            .add("last_checked", isoTime(report->lastCheckedAt))
            .addOptional("median_ms", report->medianMs)
            .addOptional("p90_ms", report->p90Ms)
            .addOptional("level", optionalText(report->lastLevel))
            .addOptional("kind", optionalText(report->lastKind))
            .addOptional("exit_ip", optionalText(report->lastExit))
            .addOptional("country", optionalText(report->lastCountry))
            .addOptional("asn", report->lastAsn)
            .addOptional("org", optionalText(report->lastOrg));
        out += line.line();
    }
    return out;
}

QByteArray table(const std::vector<const history::ProxyReport *> &reports, qint64 now)
{
    // The headings are an ordinary first row: they count in the widths, and are there even when no
    // proxy is kept. Each row below must have as many cells as this one, since `widths` is sized
    // by it.
    QList<QStringList> rows{{QStringLiteral("PROXY"), QStringLiteral("CHECKS"), QStringLiteral("WORKING"),
                             QStringLiteral("LAST WORKING"), QStringLiteral("MEDIAN MS"), QStringLiteral("P90 MS"),
                             QStringLiteral("LEVEL"), QStringLiteral("KIND"), QStringLiteral("EXIT"),
                             QStringLiteral("COUNTRY")}};
    for (const history::ProxyReport *report : reports)
        rows += QStringList{proxyText(*report),
                            QString::number(report->checks),
                            QStringLiteral("%1%").arg(std::llround(report->workingShare() * 100)),
                            ageText(report->lastWorkingAt, now),
                            optionalMs(report->medianMs),
                            optionalMs(report->p90Ms),
                            orDash(report->lastLevel),
                            orDash(report->lastKind),
                            orDash(report->lastExit),
                            orDash(report->lastCountry)};
    // Two passes, as a column's width is known only after its longest cell. CHECKS is at least 6
    // wide by its heading, so a count of 42 gets four spaces before it.
    QList<qsizetype> widths(rows.constFirst().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // The numbers to the right, the texts to the left.
            const bool number = i >= 1 && i <= 5 && i != 3;
            if (i > 0)
                line += QStringLiteral("  ");
            line += number ? row[i].rightJustified(widths[i]) : row[i].leftJustified(widths[i]);
        }
        // The last column is padded like the others; its padding is cut here, so that lines do not
        // end in spaces.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out.toUtf8();
}

// The list file of the proxies kept, the entries as written.
ProxyTable pool(const std::vector<const history::ProxyReport *> &reports)
{
    ProxyTable pool;
    pool.reserveRows(qsizetype(reports.size()));
    // Host and port go in unredacted, unlike in the reports: an entry with its password masked
    // could not be used as a proxy.
    for (const history::ProxyReport *report : reports)
        pool.appendRow(report->host, report->port, {});
    return pool;
}

history::LastProbe lastProbe(OnlyFilter only)
{
    // No default, so that a compiler can warn when OnlyFilter gains a value that is not mapped
    // here.
    switch (only) {
    case OnlyFilter::All:
        return history::LastProbe::Any;
    case OnlyFilter::Working:
        return history::LastProbe::Working;
    case OnlyFilter::Anonymous:
        return history::LastProbe::Anonymous;
    case OnlyFilter::Elite:
        return history::LastProbe::Elite;
    }
    return history::LastProbe::Any;
}

// False when any byte is not taken. The flush is part of the check: stdio may hold the bytes in
// its buffer, and a full disk or a closed pipe then shows only when they are flushed. Empty input
// succeeds if the flush does.
bool writeOut(const QByteArray &bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0;
}

} // namespace

int runReport(const CheckOptions &options)
{
    const bool makePool = !options.fromHistory.isEmpty();
    if (makePool && options.report) {
        printUsageError(QStringLiteral("--report and --from-history are two different questions: give one"));
        return UsageFailure;
    }
    const QString database = makePool ? options.fromHistory : options.history;
    // Only --report can get here with an empty name, since --from-history counts as given only
    // when it names a database.
    if (database.isEmpty()) {
        printUsageError(QStringLiteral("--report reads the history: give --history DB"));
        return UsageFailure;
    }
    if (!options.list.isEmpty()) {
        printUsageError(QStringLiteral("%1 checks nothing and takes no LIST")
                            .arg(makePool ? QStringLiteral("--from-history") : QStringLiteral("--report")));
        return UsageFailure;
    }
    if (!makePool && !options.output.isEmpty()) {
        printUsageError(QStringLiteral("--report prints on standard output; --output goes with --from-history"));
        return UsageFailure;
    }
    history::PoolFilter filter;
    filter.last = lastProbe(options.only);
    filter.maxTimeMs = options.maxTimeMs;
    filter.since = options.since;
    filter.minUptime = options.minUptime;
    filter.seenWithin = options.seenWithin;
    filter.onlyCountries = options.onlyCountries;
    filter.excludeCountries = options.excludeCountries;
    filter.fastestFirst = options.sortByTime;

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<history::ProxyReport> reports;
    // The database object lives only within this block; selecting and printing work on the reports
    // already read.
    try {
        history::HistoryDatabase db(history::historyTarget(database));
        reports = history::readReport(db, filter.sinceAt(now));
    } catch (const history::HistoryError &e) {
        printError(e.message());
        return FileFailure;
    }
    // Pointers, not copies: `reports` must stay alive and unchanged until the output is made.
    const std::vector<const history::ProxyReport *> kept = history::selectReports(reports, filter, now);

    if (makePool) {
        const ProxyTable list = pool(kept);
        try {
            if (options.output.isEmpty() || options.output == QLatin1String("-")) {
                // Thrown rather than returned, so that standard output and a file share the one
                // handler below.
                if (!writeOut(formatProxyList(list)))
                    throw ListFileError(QStringLiteral("Can not write to standard output"));
            } else {
                writeProxyList(options.output, list);
            }
        } catch (const ListFileError &e) {
            printError(e.message());
            return FileFailure;
        }
        // The total is what was read for the period, before the selection. --quiet drops this line
        // but no error.
        if (!options.quiet)
            printLine(QStringLiteral("%1 of %2 proxies in the pool").arg(kept.size()).arg(reports.size()));
        return Completed;
    }
    // Output to a pipe or a file is JSON lines even without --json; the table is only for a
    // terminal. With nothing kept, the table still has its headings, and the JSON is empty.
    const bool asTable = !options.json && isTerminal(stdout);
    if (!writeOut(asTable ? table(kept, now) : jsonLines(kept))) {
        printError(QStringLiteral("Can not write to standard output"));
        return FileFailure;
    }
    return Completed;
}

} // namespace vandrel::cli
