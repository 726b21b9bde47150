#pragma once

#include "core/check/proberesult.h"

#include <QHash>
#include <QObject>

class QTableView;
class TStatusBar;

namespace vandrel {
class CheckRun;
} // namespace vandrel

// Keeps the window on the earliest row of a run still in flight: that row is
// selected and scrolled into view, and status panel 0 shows what its
// connection is doing. One probe at a time, that is simply the row under
// test; with many side by side the highlighted row walks down the table as
// the rows before it end, however the later ones fare.
class TRunFollower : public QObject
{
    Q_OBJECT

public:
    TRunFollower(const vandrel::CheckRun &run, QTableView *table, TStatusBar *statusBar, QObject *parent = nullptr);

    // The row the window follows now, -1 between probes.
    qsizetype followedRow() const { return followed_; }

private:
    void rowStarted(qsizetype row);
    void activity(qsizetype row, vandrel::ProbeActivity activity);
    void rowFinished(const vandrel::ProbeResult &result);
    void follow(qsizetype row);

    const vandrel::CheckRun &run_;
    QTableView *table_;
    TStatusBar *statusBar_;
    qsizetype followed_ = -1;
    // The last activity of each row in flight that has had one: shown when
    // its row comes to be followed.
    QHash<qsizetype, vandrel::ProbeActivity> activities_;
};
