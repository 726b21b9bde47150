#include "serve/poolfile.h"

#include "core/list/listfile.h"
#include "core/list/looselist.h"
#include "core/list/proxytable.h"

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
    PoolContents contents = readPool(fileName_, all_);
    lastKeys_.clear();
    for (const auto &entry : contents.entries)
        lastKeys_.push_back(entry.first);
    return contents;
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
    try {
        const std::vector<QByteArray> before = lastKeys_;
        const PoolContents contents = load();
        if (lastKeys_ != before)
            Q_EMIT changed(contents);
    } catch (const ListFileError &e) {
        Q_EMIT unreadable(e.message());
    }
}

} // namespace vandrel::serve
