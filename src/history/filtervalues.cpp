/*
 * Turns option text into typed values, checking the whole text against a strict pattern before
 * converting any of it. Bad input ends in a FilterValueError that quotes the offending text,
 * except in parseDurationValue(), which returns nothing and leaves the error to durationValue().
 */
#include "history/filtervalues.h"

#include <QLocale>
#include <QRegularExpression>

#include <limits>

namespace vandrel::history {

namespace {

QString quoted(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

std::optional<std::chrono::milliseconds> parseDurationValue(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("^([0-9]+(ms|s|m|h|d|w))+$"));
    // "ms" stands before "m" in the alternation; the other way round, "500ms" would be read here
    // as 500 minutes.
    static const QRegularExpression part(QStringLiteral("([0-9]+)(ms|s|m|h|d|w)"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    constexpr qint64 Limit = std::numeric_limits<qint64>::max() / 4;
    qint64 total = 0;
    for (const QRegularExpressionMatch &match : part.globalMatch(text)) {
        bool ok = false;
        const qint64 number = match.captured(1).toLongLong(&ok);
        const QString unit = match.captured(2);
        const qint64 scale = unit == QLatin1String("ms") ? 1
            : unit == QLatin1String("s")                 ? 1000
            : unit == QLatin1String("m")                 ? 60'000
            : unit == QLatin1String("h")                 ? 3'600'000
            : unit == QLatin1String("d")                 ? 86'400'000
                                                         : 604'800'000;
        // Dividing the room left avoids a product that could itself overflow. For "1h30m" the
        // total goes from 3,600,000 to 5,400,000. Digits too many for a qint64 clear ok.
        if (!ok || number > (Limit - total) / scale)
            return std::nullopt;
        total += number * scale;
    }
    if (total == 0)
        return std::nullopt;
    return std::chrono::milliseconds(total);
}

std::chrono::milliseconds durationValue(const QString &text, const QString &option)
{
    if (const auto value = parseDurationValue(text))
        return *value;
    throw FilterValueError(
        QStringLiteral("%1 must be a span of time above 0 such as 90s, 30m, 12h, 7d or 1h30m, not %2")
            .arg(option, quoted(text)));
}

double shareValue(const QString &text, const QString &option)
{
    // No sign, exponent or "nan" gets past this pattern, so only the upper bound is left to test
    // below. The C locale keeps the point as decimal separator whatever the user's settings.
    static const QRegularExpression decimal(QStringLiteral("^([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    bool ok = decimal.match(text).hasMatch();
    const double value = ok ? QLocale::c().toDouble(text, &ok) : 0;
    if (!ok || value > 1)
        throw FilterValueError(
            QStringLiteral("%1 must be a share from 0 to 1, such as 0.8, not %2").arg(option, quoted(text)));
    return value;
}

QStringList countryCodes(const QStringList &values, const QString &option)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]{2}$"));
    QStringList codes;
    for (const QString &value : values) {
        // Empty parts are kept by split(), so "DE,,FR", a trailing comma or an empty value is
        // refused. Only the shape is checked, not whether the code is assigned, and duplicates
        // stay in the list.
        for (const QString &part : value.split(QLatin1Char(','))) {
            if (!code.match(part).hasMatch())
                throw FilterValueError(QStringLiteral("%1 takes two-letter country codes such as DE,FR, not %2")
                                           .arg(option, quoted(part)));
            codes += part.toUpper();
        }
    }
    return codes;
}

LastProbe lastProbeValue(const QString &text)
{
    if (text == QLatin1String("working"))
        return LastProbe::Working;
    if (text == QLatin1String("anonymous"))
        return LastProbe::Anonymous;
    if (text == QLatin1String("elite"))
        return LastProbe::Elite;
    throw FilterValueError(QStringLiteral("--only must be working, anonymous or elite, not %1").arg(quoted(text)));
}

} // namespace vandrel::history
