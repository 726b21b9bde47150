#pragma once

#include <QByteArray>
#include <QSqlDatabase>

// Makes the history's database refuse to store a probe of `host` (a
// trigger that fails with "refused by the test"), for batches that fail
// part of the way in. `postgres`: PostgreSQL, else SQLite. False when the
// trigger could not be made.
bool refuseProbesOf(QSqlDatabase &db, bool postgres, const QByteArray &host);
