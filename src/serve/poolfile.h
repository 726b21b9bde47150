#pragma once

#include "core/list/proxyentry.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

namespace vandrel::serve {

// The entries of a pool: of a list, read by the core's reader of loose
// lists (which reads the list file's own lines too), by default only those
// with a verdict, with `all` every one that is a usable proxy; or of a
// history (serve/historypool.h).
struct PoolContents
{
    std::vector<std::pair<QByteArray, ProxyEntry>> entries; // key (host TAB port) and entry
    qsizetype lines = 0;                                    // entries in the file
    qsizetype unverdicted = 0;                              // left out for want of a verdict
    qsizetype unusable = 0;                                 // left out as no usable proxy
    qsizetype filteredOut = 0;                              // left out by the history's filters
    // Those with fresh word: the upstreams taken out that come back. None:
    // every one (a list read anew is the checker's word on all of them).
    std::optional<QSet<QByteArray>> fresh;
};

// Throws ListFileError naming the file.
PoolContents readPool(const QString &fileName, bool all);

// The pool file, read again whenever it changes, also when it is replaced
// by a rename (as vandrel-check and every careful writer do): the folder is
// watched as well, and the file's watch renewed after each change.
class PoolFile : public QObject
{
    Q_OBJECT

public:
    PoolFile(QString fileName, bool all, QObject *parent = nullptr);

    // Reads it now; throws ListFileError.
    PoolContents load();
    void watch();

Q_SIGNALS:
    // The file was written again: its entries as they are now.
    void changed(const vandrel::serve::PoolContents &contents);
    // The file could not be read after a change; the pool stays as it was.
    void unreadable(const QString &message);

private:
    void reread();

    QString fileName_;
    bool all_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    QString version() const;

    QString lastVersion_; // of the file when it was last read
};

} // namespace vandrel::serve
