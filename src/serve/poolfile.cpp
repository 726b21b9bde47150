#include "serve/poolfile.h"

#include "core/list/listfile.h"
#include "core/list/looselist.h"
#include "core/list/proxytable.h"

#include <QDateTime>
#include <QFileInfo>

namespace vandrel::serve {

PoolContents readPool(const QString &fileName, bool all)
{
    const ProxyTable table = readLooseProxyList(fileName, ResultCells::Keep);
    PoolContents contents;
    contents.lines = table.rowCount();
    for (qsizetype row = 0; row < table.rowCount(); ++row) {
        if (!all && table.cell(row, ProxyTable::Verdict).isEmpty()) {
            ++contents.unverdicted;
            continue;
        }
        const ProxyEntryResult parsed =
            parseProxyEntry(table.cell(row, ProxyTable::Host), table.cell(row, ProxyTable::Port));
        if (!parsed.ok()) {
            ++contents.unusable;
            continue;
        }
        contents.entries.emplace_back(table.hostAndPort(row).toByteArray(), parsed.entry);
    }
    return contents;
}

PoolFile::PoolFile(QString fileName, bool all, QObject *parent)
    : QObject(parent)
    , fileName_(QFileInfo(fileName).absoluteFilePath())
    , all_(all)
{
    settle_.setSingleShot(true);
    settle_.setInterval(200);
    connect(&settle_, &QTimer::timeout, this, &PoolFile::reread);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &settle_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_, qOverload<>(&QTimer::start));
}

PoolContents PoolFile::load()
{
    lastVersion_ = version();
    return readPool(fileName_, all_);
}

// What tells one state of the file from another without reading it: its
// time of change, size and file id (a rename over it brings another).
QString PoolFile::version() const
{
    const QFileInfo info(fileName_);
    if (!info.exists())
        return {};
    return QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ') + QString::number(info.size())
        + QLatin1Char(' ') + QString::number(info.birthTime().toMSecsSinceEpoch()) + QLatin1Char(' ')
        + QString::number(info.metadataChangeTime().toMSecsSinceEpoch());
}

void PoolFile::watch()
{
    watcher_.addPath(QFileInfo(fileName_).absolutePath());
    if (QFileInfo::exists(fileName_))
        watcher_.addPath(fileName_);
}

void PoolFile::reread()
{
    // A rename over the file ends the watch of the old one.
    if (!watcher_.files().contains(fileName_) && QFileInfo::exists(fileName_))
        watcher_.addPath(fileName_);
    // The folder changes with every file in it: only a change of this one
    // counts.
    if (version() == lastVersion_)
        return;
    try {
        Q_EMIT changed(load());
    } catch (const ListFileError &e) {
        Q_EMIT unreadable(e.message());
    }
}

} // namespace vandrel::serve
