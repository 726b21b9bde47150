/*
 * Turns the text that names a history into a HistoryTarget. A PostgreSQL URL is taken apart into
 * decoded fields and checked; any other text that is not empty becomes an SQLite file name as it
 * stands.
 */
#include "history/historytarget.h"

#include "history/historyerror.h"

#include <QUrl>
#include <QUrlQuery>

namespace vandrel::history {

namespace {

bool isPostgresUrl(const QString &text)
{
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

// A value in libpq's key='value' form.
QString quotedOption(const QString &value)
{
    QString out = value;
    // Backslashes first: the other way round, the one put before a quote would be doubled too. The
    // value it's becomes 'it\'s'.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

HistoryTarget postgresTarget(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw HistoryError(QStringLiteral("The history URL is not valid: %1").arg(url.errorString()));
    HistoryTarget target;
    target.engine = HistoryTarget::Postgres;
    target.host = url.host(QUrl::FullyDecoded);
    target.port = url.port(-1);
    target.user = url.userName(QUrl::FullyDecoded);
    target.password = url.password(QUrl::FullyDecoded);
    // The path "/proxies" without its slash; a second slash is refused below.
    target.database = url.path(QUrl::FullyDecoded).mid(1);
    // Set before the checks that follow, whose messages name it.
    target.display = url.toDisplayString(QUrl::RemovePassword);
    if (target.database.isEmpty() || target.database.contains(QLatin1Char('/')))
        throw HistoryError(
            QStringLiteral("The history URL %1 names no database: postgresql://HOST/DATABASE").arg(target.display));
    QStringList options;
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // Checked after decoding, so a %3B counts as well: ';' separates the joined options, and
        // one inside a key or value would split it.
        if (key.isEmpty() || value.contains(QLatin1Char(';')) || key.contains(QLatin1Char(';'))
            || key.contains(QLatin1Char('=')) || key.contains(QLatin1Char(' ')))
            throw HistoryError(QStringLiteral("The history URL %1 has an option that cannot be passed on: \"%2\"")
                                   .arg(target.display, key));
        options += key + QLatin1Char('=') + quotedOption(value);
    }
    target.options = options.join(QLatin1Char(';'));
    return target;
}

} // namespace

HistoryTarget historyTarget(const QString &text)
{
    if (text.isEmpty())
        throw HistoryError(QStringLiteral("The history needs a file name or a postgresql:// URL"));
    if (isPostgresUrl(text))
        return postgresTarget(text);
    HistoryTarget target;
    target.file = text;
    target.display = QLatin1Char('"') + text + QLatin1Char('"');
    return target;
}

} // namespace vandrel::history
