#pragma once

#include "history/proberecord.h"

#include <QSqlDatabase>
#include <QString>

#include <vector>

namespace vandrel::history {

// Inserts probes into an SQLite history through the connection's own
// sqlite3 handle: one statement prepared for the lot, each value bound as
// SQLite takes it (UTF-8 text, 64-bit integers, the host as a blob), where
// Qt's driver wraps every value in a QVariant, finds its position under a
// name it formats anew, and converts each text to UTF-16 and back. Runs in
// the transaction the caller opened on `db`. Returns an empty text, or
// SQLite's reason it failed.
QString insertProbes(QSqlDatabase &db, const std::vector<ProbeRecord> &probes);

} // namespace vandrel::history
