/*
 * Installs a trigger on the probes table that raises an error for one host, written in the dialect
 * of the database in use.
 */
#include "refusingtrigger.h"

#include <QSqlError>
#include <QSqlQuery>

bool refuseProbesOf(QSqlDatabase &db, bool postgres, const QByteArray &host)
{
    QSqlQuery query(db);
    // Hex digits contain no quotes, so any bytes fit into the SQL literals: "a.b" becomes 612e62.
    const QString hex = QString::fromLatin1(host.toHex());
    // PostgreSQL needs the function before the trigger that calls it, and && skips the trigger
    // when the function fails. SQLite keeps the body in the trigger itself.
    const bool made = postgres
        ? query.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                    "IF NEW.host = '\\x%1'::bytea THEN "
                                    "RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$")
                         .arg(hex))
            && query.exec(
                QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON probes FOR EACH ROW EXECUTE FUNCTION refuse()"))
        : query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON probes WHEN NEW.host = x'%1' "
                                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                         .arg(hex));
    if (!made)
        qWarning("refuseProbesOf: %s", qPrintable(query.lastError().text()));
    return made;
}
