/*
 * Interpolates a quantile by partial ordering instead of a full sort.
 */
#include "history/percentile.h"

#include <algorithm>
#include <cmath>

namespace vandrel::history {

std::optional<qint64> percentile(std::vector<qint64> &values, double p)
{
    if (values.empty())
        return std::nullopt;
    // For 100, 200, 400, 800 and p = 0.9 the rank is 0.9 * 3 = 2.7: low is 400, high 800, the
    // result 400 + 0.7 * 400 = 680.
    const double rank = std::clamp(p, 0.0, 1.0) * double(values.size() - 1);
    const auto lower = size_t(std::floor(rank));
    std::nth_element(values.begin(), values.begin() + qsizetype(lower), values.end());
    const qint64 low = values[lower];
    if (lower + 1 >= values.size())
        return low;
    // The next rank is the smallest of the values above `lower`.
    const qint64 high = *std::min_element(values.begin() + qsizetype(lower) + 1, values.end());
    return std::llround(double(low) + (rank - double(lower)) * double(high - low));
}

} // namespace vandrel::history
