#pragma once

#include "history/poolfilter.h"
#include "serve/poolfile.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace vandrel::serve {

// The pool from a history (--from-history DB): the proxies its filter
// keeps, read again every `interval`. On a schedule rather than on a change
// of the database: a PostgreSQL history has no file to watch, a SQLite one
// changes at every probe a run records (a pass half recorded is no state to
// read), and --seen-within counts back from now, so the pool changes with
// time alone.
class HistoryPool : public QObject
{
    Q_OBJECT

public:
    HistoryPool(QString database, history::PoolFilter filter, std::chrono::milliseconds interval,
                QObject *parent = nullptr);

    // Reads it now; throws history::HistoryError. An upstream taken out
    // comes back with a read only when the history holds a probe of it
    // newer than the read before (`fresh`): the pool read again says
    // nothing new of the others.
    PoolContents load();
    void watch();
    // How messages name the history: its file, or its URL without the
    // password (known after the first load).
    const QString &display() const { return display_; }

Q_SIGNALS:
    void changed(const vandrel::serve::PoolContents &contents);
    // The history could not be read; the pool stays as it was.
    void unreadable(const QString &message);

private:
    void reread();

    QString database_;
    QString display_;
    history::PoolFilter filter_;
    QTimer timer_;
    QHash<QByteArray, qint64> lastChecked_; // by key, of the read before
    bool loaded_ = false;
};

} // namespace vandrel::serve
