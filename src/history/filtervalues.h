#pragma once

#include "history/poolfilter.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace vandrel::history {

// The values of the history's filter options, read alike by every program
// that takes them (--since, --seen-within, --min-uptime, --only,
// --only-country, --exclude-country).

// A value that does not fit its option; the text says why, naming the
// option.
class FilterValueError : public std::runtime_error
{
public:
    explicit FilterValueError(const QString &reason)
        : std::runtime_error(reason.toStdString())
        , reason_(reason)
    {
    }
    const QString &reason() const { return reason_; }

private:
    QString reason_;
};

// A span of time as the options take it: whole numbers each with a unit,
// ms, s, m (minutes), h, d or w, one after another ("90s", "1h30m", "7d",
// "500ms"). Nothing for any other text or a span of 0.
std::optional<std::chrono::milliseconds> parseDurationValue(const QString &text);

// The same for `option`; throws FilterValueError.
std::chrono::milliseconds durationValue(const QString &text, const QString &option);
// A share from 0 to 1 in plain decimal; throws FilterValueError.
double shareValue(const QString &text, const QString &option);
// ISO 3166 codes, upper case, from CC,CC,... given once or more; throws
// FilterValueError.
QStringList countryCodes(const QStringList &values, const QString &option);
// working, anonymous or elite (--only); throws FilterValueError.
LastProbe lastProbeValue(const QString &text);

} // namespace vandrel::history
