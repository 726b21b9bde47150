#include "core/check/runcaption.h"

namespace vandrel {

namespace {

// The locale's long time format names the time zone too ("t"), which a
// caption has no room for.
QString timeFormatWithoutZone(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        kept += c;
    }
    // Some formats put the zone in brackets.
    kept.remove(QStringLiteral("()"));
    return kept.trimmed();
}

} // namespace

QString dateTimeText(const QDateTime &moment, const QLocale &locale)
{
    return locale.toString(moment.date(), QLocale::ShortFormat) + u' '
        + locale.toString(moment.time(), timeFormatWithoutZone(locale));
}

QString runStartCaption(const QDateTime &start, const QLocale &locale)
{
    return QStringLiteral("Vandrel > Start: ") + dateTimeText(start, locale);
}

QString runStopCaption(const QString &startCaption, const QDateTime &stop, const QLocale &locale)
{
    return startCaption + QStringLiteral("- Stop: ") + dateTimeText(stop, locale);
}

} // namespace vandrel
