#pragma once

#include "history/proberecord.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <vector>

namespace vandrel::history {

// Writes batches of probes into a PostgreSQL history with COPY ... FROM
// STDIN on the connection's own libpq handle: the rows go as one stream in
// COPY's text form, where Qt's driver sends a statement of escaped literals
// for every few rows. Each batch is a transaction of its own. send() does
// not wait for the server to store the rows: the server works on them
// while the run goes on, and the next send() or settle() waits for the end
// and commits, so that a run waits only for what it sends. Not one call
// may use the connection while a batch is unsettled.
class PostgresCopy
{
public:
    explicit PostgresCopy(QSqlDatabase &db);
    // An unsettled batch is rolled back.
    ~PostgresCopy();
    PostgresCopy(const PostgresCopy &) = delete;
    PostgresCopy &operator=(const PostgresCopy &) = delete;

    // Settles the batch before, then starts this one. An empty text, or
    // the server's (or libpq's) reason the batch before or this one failed;
    // a batch that failed is rolled back.
    QString send(const std::vector<ProbeRecord> &probes);
    // Waits for the batch sent last and commits it; the reason it failed
    // (rolled back), or an empty text.
    QString settle();
    bool pending() const { return pending_; }

private:
    QString start(const QByteArray &rows);

    QSqlDatabase &db_;
    bool pending_ = false;
};

// The rows of COPY's text form for the probes, in the column order of
// copyProbes (for its tests).
QByteArray copyText(const std::vector<ProbeRecord> &probes);

} // namespace vandrel::history
