#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

namespace vandrel::history {

// The p-quantile (p from 0 to 1) of `values`, by linear interpolation
// between the closest ranks (the usual definition: the median of 100 and 200
// is 150), rounded to the nearest whole number. Reorders `values`; nothing
// for none.
std::optional<qint64> percentile(std::vector<qint64> &values, double p);

} // namespace vandrel::history
