#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace vandrel {

// A moment as the user writes it: the locale's short date and long time,
// without a time zone, e.g. "12/22/26 9:05:07 AM".
QString dateTimeText(const QDateTime &moment, const QLocale &locale);

// The window caption while a run lasts: "Vandrel > Start: " and the moment.
QString runStartCaption(const QDateTime &start, const QLocale &locale);
// The caption once it is over: the start caption, "- Stop: " and the moment.
QString runStopCaption(const QString &startCaption, const QDateTime &stop, const QLocale &locale);

} // namespace vandrel
