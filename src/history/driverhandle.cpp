/*
 * Unwraps the native connection pointer from the driver's variant, once its type name matches one
 * the caller listed.
 */
#include "history/driverhandle.h"

#include <QSqlDriver>
#include <QVariant>

#include <cstring>

namespace vandrel::history {

void *driverHandle(const QSqlDatabase &db, std::initializer_list<const char *> typeNames)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid())
        return nullptr;
    for (const char *name : typeNames) {
        if (std::strcmp(handle.typeName(), name) == 0) {
            // The variant holds a pointer of that type.
            void *pointer = nullptr;
            // Copies the pointer, not the connection behind it, which stays the driver's to close.
            std::memcpy(&pointer, handle.constData(), sizeof pointer);
            return pointer;
        }
    }
    return nullptr;
}

} // namespace vandrel::history
