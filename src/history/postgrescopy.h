#pragma once

#include "history/proberecord.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <vector>

namespace vandrel::history {

// Writes probes into a PostgreSQL history with COPY ... FROM STDIN on the
// connection's own libpq handle: the rows go as one stream in COPY's text
// form, a round trip for the lot, where Qt's driver sends a statement of
// escaped literals for every few rows. Runs in the transaction the caller
// opened on `db`. Returns an empty text, or the server's (or libpq's)
// reason it failed.
QString copyProbes(QSqlDatabase &db, const std::vector<ProbeRecord> &probes);

// The rows of COPY's text form for the probes, in the column order of
// copyProbes (for its tests).
QByteArray copyText(const std::vector<ProbeRecord> &probes);

} // namespace vandrel::history
