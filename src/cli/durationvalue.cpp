/*
 * Adds up number-and-unit pairs into milliseconds, refusing the whole text when its form, size or
 * sum does not fit.
 */
#include "cli/durationvalue.h"

#include <QRegularExpression>

#include <limits>

namespace vandrel::cli {

std::optional<std::chrono::milliseconds> parseDurationValue(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("^([0-9]+(ms|s|m|h|d|w))+$"));
    // "ms" has to stand before "m", or "500ms" would be read as 500 minutes.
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
        // Dividing the room left, instead of multiplying first, keeps the check itself from
        // overflowing; ok is false for digits beyond a qint64.
        if (!ok || number > (Limit - total) / scale)
            return std::nullopt;
        total += number * scale;
    }
    // Only the sum counts: "0h5m" gives 300,000 ms, "0s" gives nothing.
    if (total == 0)
        return std::nullopt;
    return std::chrono::milliseconds(total);
}

} // namespace vandrel::cli
