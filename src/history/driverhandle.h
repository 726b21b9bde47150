#pragma once

#include <QSqlDatabase>

#include <initializer_list>

namespace vandrel::history {

// The connection Qt SQL's driver opened, as the handle of the library under
// it (libpq's PGconn*, SQLite's sqlite3*), for the work its own calls do
// better than Qt's; null when the driver's handle is none of `typeNames`
// (the type's names as Qt gives them).
void *driverHandle(const QSqlDatabase &db, std::initializer_list<const char *> typeNames);

} // namespace vandrel::history
