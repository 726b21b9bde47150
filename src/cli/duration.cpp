/*
 * Turns a span in milliseconds into text, as a clock reading or with units, taking a negative span
 * as zero.
 */
#include "cli/duration.h"

namespace vandrel::cli {

QString clockDuration(std::chrono::milliseconds duration)
{
    // Rounded to the nearest second before the split, so 59,500 ms reads "1:00".
    const qint64 seconds = std::max<qint64>(0, (duration.count() + 500) / 1000);
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2")
            .arg(hours > 0 ? QString::number(seconds / 60 % 60).rightJustified(2, u'0') : QString::number(seconds / 60))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesAndSeconds : minutesAndSeconds;
}

QString spokenDuration(std::chrono::milliseconds duration)
{
    const qint64 ms = std::max<qint64>(0, duration.count());
    if (ms < 60'000)
        return QStringLiteral("%1 s").arg(double(ms) / 1000, 0, 'f', 1);
    const qint64 seconds = (ms + 500) / 1000;
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    // Rounding before the split carries into the hour: 7,170 s becomes 120 minutes, "2 h 0 min"
    // and not "1 h 60 min".
    const qint64 minutes = (seconds + 30) / 60;
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

} // namespace vandrel::cli
