#pragma once

#include "history/historytarget.h"

class QSqlDatabase;

namespace vandrel::history {

// The schema's version this program writes; a history of a later one is
// refused, an earlier one upgraded.
constexpr int SchemaVersion = 2;

// Creates the history's tables and indexes in an empty database, or
// upgrades them step by step to SchemaVersion, in one transaction that
// holds other writers off (several shards may open a new database at once).
// Writes nothing when the schema is current. Throws HistoryError.
void prepareSchema(QSqlDatabase &db, HistoryTarget::Engine engine, const QString &display);

} // namespace vandrel::history
