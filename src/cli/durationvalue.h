#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace vandrel::cli {

// A span of time as the options take it: whole numbers each with a unit,
// ms, s, m (minutes), h, d or w, one after another ("90s", "1h30m", "7d",
// "500ms"). Nothing for any other text or a span of 0.
std::optional<std::chrono::milliseconds> parseDurationValue(const QString &text);

} // namespace vandrel::cli
