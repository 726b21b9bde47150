#pragma once

#include "core/check/runoutput.h"

#include <QObject>

namespace vandrel {

class ProxyTable;

// The output that turns results into the table's five cells, by the
// window's rules: a row's Time cell is "0" when its probe starts, counts up
// while it runs (live times) and holds its ticks when it ends; the IP cell
// takes the address connected to and the Verdict cell the verdict, each only
// when there is one, so a failed probe leaves them as they were; an entry
// whose kind was found gets it as its scheme in the Host cell, so that the
// next run goes straight to it. Superseded results are skipped.
class TableWriter : public QObject, public RunOutput
{
    Q_OBJECT

public:
    // The table must outlive the writer and keep its rows while a run uses
    // it (a CheckSession's table does: a run locks it).
    explicit TableWriter(ProxyTable &table, QObject *parent = nullptr);

    void rowStarted(qsizetype row) override;
    void rowTicked(qsizetype row, qint32 ticks) override;
    void ticked() override;
    void resultReady(const ProbeResult &result) override;

Q_SIGNALS:
    // A cell was written; but for the counting of the Time cells ...
    void cellChanged(qsizetype row, int column);
    // ... which comes once a tick: the Time cells of rows `first` to `last`
    // may have changed (every running row's did, and it lies in between).
    void timeCellsChanged(qsizetype first, qsizetype last);

private:
    void setCell(qsizetype row, int column, QByteArrayView text);

    ProxyTable &table_;
    // The rows whose Time cell the tick under way wrote, -1 for none.
    qsizetype tickedFirst_ = -1;
    qsizetype tickedLast_ = -1;
};

} // namespace vandrel
