#pragma once

#include "core/check/proberesult.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <vector>

class QTableView;

namespace vandrel {
class CheckRun;
class CheckSession;
} // namespace vandrel

// The proxy table's tooltips: on a row with a result, what happened to it in
// words (the failure, or the verdict and its level, and the kind), below the
// proxy as the table shows it, its password masked. The words come from the
// results of the last run over the table (a load drops the results, and the
// words with them). Nothing of it goes into the list file.
class TRowTooltip : public QObject
{
    Q_OBJECT

public:
    TRowTooltip(QTableView *table, const vandrel::CheckSession &session, const vandrel::CheckRun &run,
                QObject *parent = nullptr);
    ~TRowTooltip() override;

    // The time the probes of the run now starting are given, which the
    // time-out failures name.
    void setLimit(std::chrono::milliseconds limit) { limit_ = limit; }

    // The tooltip of a row, empty when it has none.
    QString text(qsizetype row) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What a finished probe left to say, small enough to keep for each row
    // of a list of a million.
    struct Note
    {
        quint32 limitMs = 0;
        quint16 status = 0;
        quint8 failure = 0;
        quint8 verdict = 0;
        quint8 level = 0;
        qint8 kind = -1; // a ProxyKind, -1 for none
        bool kindFound = false;
        bool set = false;
    };

    void rowFinished(const vandrel::ProbeResult &result);
    void forgetRow(qsizetype row);

    QTableView *table_;
    const vandrel::CheckSession &session_;
    std::chrono::milliseconds limit_{0};
    std::vector<Note> notes_; // by row, sized on the first result
    // The exit addresses that differ from the address connected to, by row:
    // few rows have one.
    QHash<qsizetype, QByteArray> exits_;
};
