/*
 * Reads proxy reports from the history, filters them and hands the usable ones on as pool
 * contents. load() does this on demand; after watch() the timer repeats it through reread(), which
 * emits the contents or, on a HistoryError, the message. lastChecked_ carries the check times from
 * one read to the next, so that load() can tell which proxies were checked since.
 */
#include "serve/historypool.h"

#include "history/historydatabase.h"
#include "history/historyerror.h"
#include "history/historyreport.h"
#include "history/historytarget.h"

#include <QDateTime>
#include <QFileInfo>

namespace vandrel::serve {

HistoryPool::HistoryPool(QString database, history::PoolFilter filter, std::chrono::milliseconds interval,
                         QObject *parent)
    : QObject(parent)
    , database_(std::move(database))
    , filter_(std::move(filter))
{
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &HistoryPool::reread);
}

PoolContents HistoryPool::load()
{
    const history::HistoryTarget target = history::historyTarget(database_);
    display_ = target.display;
    // Opening a SQLite history that is not there would make an empty one:
    // a mistyped name must not serve nothing quietly.
    if (target.engine == history::HistoryTarget::Sqlite && !QFileInfo::exists(target.file))
        throw history::HistoryError(QStringLiteral("no history at %1").arg(target.display));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<history::ProxyReport> reports;
    {
        history::HistoryDatabase db(target);
        reports = history::readReport(db, filter_.sinceAt(now));
    }
    PoolContents contents;
    contents.lines = qsizetype(reports.size());
    contents.fresh.emplace();
    QHash<QByteArray, qint64> lastChecked;
    // The kept pointers lead into reports, which must stay unchanged until the loop is done.
    const std::vector<const history::ProxyReport *> kept = history::selectReports(reports, filter_, now);
    contents.filteredOut = qsizetype(reports.size() - kept.size());
    for (const history::ProxyReport *report : kept) {
        const ProxyEntryResult parsed = parseProxyEntry(report->host, report->port);
        if (!parsed.ok()) {
            ++contents.unusable;
            continue;
        }
        QByteArray key = report->host + '\t' + report->port;
        // A key is fresh on the first load, when the last read lacked it, or when its check time
        // grew: 1000 then and 1500 now is fresh, 1000 twice is not.
        if (!loaded_ || lastChecked_.value(key, -1) < report->lastCheckedAt)
            contents.fresh->insert(key);
        lastChecked.insert(key, report->lastCheckedAt);
        contents.entries.emplace_back(std::move(key), parsed.entry);
    }
    // Replaced after the whole read, so a load that throws leaves the old times to compare with.
    lastChecked_ = std::move(lastChecked);
    loaded_ = true;
    return contents;
}

void HistoryPool::watch()
{
    timer_.start();
}

void HistoryPool::reread()
{
    try {
        Q_EMIT changed(load());
    } catch (const history::HistoryError &e) {
        Q_EMIT unreadable(e.message());
    }
}

} // namespace vandrel::serve
