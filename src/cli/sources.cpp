/*
 * Turns the options that name lists at URLs into a SourcePlan, then gathers one pass's entries
 * from the list file and those URLs into one merged list. planSources() refuses bad input with a
 * UsageError while planning; in SourceGathering a source that fails is only noted, and the pass
 * goes on with the others. start() lays out lists_, sourceFetched() fills the slot of each page,
 * and fetchFinished() merges them through the pool shared between passes, then emits finished().
 */
#include "cli/sources.h"

#include "cli/checkplan.h"
#include "cli/messages.h"
#include "core/list/listfile.h"
#include "core/list/looselist.h"
#include "core/list/pageentries.h"
#include "core/net/fetchplan.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace vandrel::cli {

namespace {

void checkSourceUrl(const QString &url, const QString &where)
{
    if (!isHttpUrl(url))
        throw UsageError(QStringLiteral("%1 %2 is no http:// or https:// URL").arg(where, quoted(sourceName(url))));
}

// The lines of a --sources file: "[KIND] URL", blank lines and # comments
// skipped.
QList<ListSource> readSourcesFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("--sources %1 cannot be read: %2").arg(quoted(path), file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got before an error, so without this second check a file that
    // broke off halfway would pass for a shorter list of sources.
    if (file.error() != QFileDevice::NoError)
        throw UsageError(QStringLiteral("--sources %1 cannot be read: %2").arg(quoted(path), file.errorString()));
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    QList<ListSource> sources;
    int number = 0;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // line's place in the file.
        ++number;
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList words = line.split(blanks);
        const QString where = QStringLiteral("line %1 of --sources %2:").arg(number).arg(quoted(path));
        if (words.size() > 2)
            throw UsageError(QStringLiteral("%1 not \"[KIND] URL\"").arg(where));
        ListSource source;
        source.url = words.constLast();
        if (words.size() == 2) {
            const QByteArray name = words.constFirst().toLatin1();
            source.kind = proxyKindFromName(name);
            // Kinds are taken in lower case only: "SOCKS5" is refused here whatever
            // proxyKindFromName() makes of it.
            if (!source.kind || name != name.toLower())
                throw UsageError(QStringLiteral("%1 the kind %2 is none of http, https, socks4, socks4a, socks5, "
                                                "socks5h")
                                     .arg(where, quoted(words.constFirst())));
        }
        checkSourceUrl(source.url, where);
        sources.append(source);
    }
    return sources;
}

std::optional<ProxyEntry> sourceProxy(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray bytes = text.toLatin1();
    // Text with characters outside Latin-1 does not survive the way to bytes and back, and is
    // refused instead of being parsed in a changed form.
    const std::optional<LooseEntry> loose =
        QString::fromLatin1(bytes) == text ? parseLooseLine(bytes) : std::optional<LooseEntry>();
    const ProxyEntryResult entry = loose ? parseProxyEntry(loose->host, loose->port) : ProxyEntryResult{};
    if (!loose || !entry.ok())
        throw UsageError(QStringLiteral("--source-proxy %1 is no proxy: give [scheme://]host:port")
                             .arg(quoted(QString::fromLatin1(redactProxyText(bytes)))));
    return entry.entry;
}

} // namespace

bool isSourceUrl(const QString &list)
{
    return list.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || list.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

SourcePlan planSources(const CheckOptions &options)
{
    SourcePlan plan;
    if (isSourceUrl(options.list)) {
        checkSourceUrl(options.list, QStringLiteral("LIST"));
        plan.urls.append({options.list, std::nullopt});
    }
    for (const QString &url : options.sources) {
        checkSourceUrl(url, QStringLiteral("--source"));
        plan.urls.append({url, std::nullopt});
    }
    if (!options.sourcesFile.isEmpty())
        plan.urls.append(readSourcesFile(options.sourcesFile));
    plan.proxy = sourceProxy(options.sourceProxy);
    return plan;
}

QString sourceName(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.password().isEmpty())
        return url;
    QUrl shown = parsed;
    shown.setPassword(QStringLiteral("***"));
    return shown.toString();
}

std::shared_ptr<SourcePool> sourcePoolFor(const CheckPlan &plan)
{
    const ProbeInput &probe = plan.run.probe;
    return std::make_shared<SourcePool>(probe.findKind ? std::nullopt : std::optional(probe.kind));
}

SourceGathering::SourceGathering(SourcePlan plan, QString listFile, SourceRequest request,
                                 std::shared_ptr<SourcePool> pool, QObject *parent)
    : QObject(parent)
    , plan_(std::move(plan))
    , listFile_(std::move(listFile))
    , request_(std::move(request))
    , pool_(std::move(pool))
{
    // The plan's proxy replaces whatever the request came with, also when the plan has none.
    request_.proxy = plan_.proxy;
    connect(&fetch_, &SourceFetch::sourceFetched, this, &SourceGathering::sourceFetched);
    connect(&fetch_, &SourceFetch::finished, this, &SourceGathering::fetchFinished);
}

SourceGathering::~SourceGathering() = default;

void SourceGathering::start()
{
    lists_.clear();
    failedNames_.clear();
    if (!listFile_.isEmpty()) {
        // The slot is added before the file is read, so it is there even if reading fails:
        // sourceFetched() counts on the list file being at index 0.
        lists_.push_back({listFileDisplayName(listFile_), std::nullopt, {}});
        try {
            // The strict reader goes first and its error is dropped; only an error of the loose
            // reader reaches the outer catch. A file the strict reader accepts with no rows is not
            // tried again, but counts as failed.
            try {
                lists_.back().table = readProxyList(listFile_);
            } catch (const ListFileError &) {
                lists_.back().table = readLooseProxyList(listFile_);
            }
            if (lists_.back().table.rowCount() == 0)
                fail(lists_.back().name, QStringLiteral("no proxy in it"));
        } catch (const ListFileError &e) {
            fail(lists_.back().name, e.message());
        }
    }
    QStringList urls;
    for (const ListSource &source : std::as_const(plan_.urls)) {
        // Slots and URLs are added in the same order, which lets sourceFetched() find the slot
        // from the fetch's index.
        lists_.push_back({sourceName(source.url), source.kind, {}});
        urls.append(source.url);
    }
    fetch_.start(urls, request_);
}

void SourceGathering::abort()
{
    fetch_.abort();
}

void SourceGathering::fail(const QString &name, const QString &why)
{
    // Both texts go in with one arg() call, so a "%20" in a URL is not taken for a place marker.
    // The failed source keeps its slot in lists_ with an empty table.
    failedNames_.append(QStringLiteral("%1 (%2)").arg(name, why));
    printError(QStringLiteral("source %1: %2").arg(name, why));
}

void SourceGathering::sourceFetched(int index)
{
    // The fetch counts URLs only: with a list file, URL 0 belongs to lists_[1], without one to
    // lists_[0].
    const int at = index + (listFile_.isEmpty() ? 0 : 1);
    SourceList &list = lists_[size_t(at)];
    const FetchedSource &fetched = fetch_.result(index);
    if (!fetched.ok)
        return fail(list.name, fetched.failure);
    PageEntries found = findPageEntries(fetched.body);
    if (found.table.rowCount() == 0)
        return fail(list.name, QStringLiteral("no proxy found in it"));
    list.table = std::move(found.table);
}

void SourceGathering::fetchFinished()
{
    // Merged before finished() is emitted, so a slot connected to it can take the list at once.
    merged_ = pool_->merge(lists_);
    lists_.clear();
    fetch_.abort(); // the pages are read: let them go
    Q_EMIT finished();
}

QString SourceGathering::summaryText() const
{
    if (failedNames_.isEmpty())
        return {};
    // The names go in last: a later arg() call would replace sequences such as "%20" within them.
    return QStringLiteral("; %1 of %2 sources failed: %3")
        .arg(failedNames_.size())
        .arg(sourceCount())
        .arg(failedNames_.join(QLatin1String(", ")));
}

} // namespace vandrel::cli
