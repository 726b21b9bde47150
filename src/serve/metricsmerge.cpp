/*
 * Takes metrics texts apart line by line, without a general parser, and puts them together again.
 * mergeMetrics gathers the samples by family and series, joins equal series by the rule mergeOf
 * gives, and writes the families out again in order. cumulativeFamilies filters one text instead,
 * and its output has the same form, so it can be merged like any other text.
 */
#include "serve/metricsmerge.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vandrel::serve {

namespace {

struct Family
{
    QByteArray name;
    QByteArray help; // the lines as they came
    QByteArray type;
    std::vector<QByteArray> order; // the series, by name and labels
    QHash<QByteArray, double> values;
};

enum class Merge { Sum, Highest };

Merge mergeOf(const QByteArray &family)
{
    // The names are compared whole, so vandrel_serve_upstreams_up counts as Sum here; mergeMetrics
    // overwrites that sum at its end.
    return family == "vandrel_serve_upstream_up" || family == "vandrel_serve_upstreams" ? Merge::Highest : Merge::Sum;
}

QByteArray number(double value)
{
    // Whole values are printed as integers, since twelve digits would turn 1234567890123 into
    // 1.23456789012e+12. The bound also keeps the cast within qint64.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', 12);
}

QByteArray familyOf(const QByteArray &commentLine)
{
    // Both "# HELP " and "# TYPE " are seven characters long, so the name starts at the same place
    // in either.
    return commentLine.mid(7).split(' ').value(0);
}

} // namespace

QByteArray cumulativeFamilies(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    // Collected in a pass of its own, because a HELP line comes before its TYPE line and must
    // already know whether the family is kept.
    QHash<QByteArray, QByteArray> types;
    for (const QByteArray &line : lines)
        if (line.startsWith("# TYPE "))
            types.insert(familyOf(line), line.mid(7).split(' ').value(1));
    QByteArray out;
    bool keep = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("# HELP ") || line.startsWith("# TYPE ")) {
            const QByteArray type = types.value(familyOf(line));
            keep = type == "counter" || type == "histogram" || type == "summary";
        }
        if (keep && !line.isEmpty())
            out += line + '\n';
    }
    return out;
}

QByteArray mergeMetrics(const QList<QByteArray> &texts)
{
    std::vector<Family> families;
    QHash<QByteArray, size_t> byName;
    // The reference holds only until the next new family, as push_back may move the vector's
    // elements. The loop below stays within this by fetching current anew at each HELP or TYPE
    // line.
    const auto family = [&](const QByteArray &name) -> Family & {
        const auto found = byName.constFind(name);
        if (found != byName.constEnd())
            return families[*found];
        byName.insert(name, families.size());
        families.push_back(Family{name, {}, {}, {}, {}});
        return families.back();
    };
    for (const QByteArray &text : texts) {
        // Reset for each text, so that samples ahead of its first comment line are skipped and not
        // added to the previous text's last family.
        Family *current = nullptr;
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith("# HELP ") || line.startsWith("# TYPE ")) {
                current = &family(familyOf(line));
                (line.startsWith("# HELP ") ? current->help : current->type) = line;
                continue;
            }
            // Split at the last space, as a label value may hold spaces itself.
            const qsizetype space = line.lastIndexOf(' ');
            if (line.isEmpty() || line.startsWith('#') || space <= 0 || !current)
                continue;
            const QByteArray key = line.left(space);
            bool ok = false;
            const double value = line.mid(space + 1).toDouble(&ok);
            if (!ok)
                continue;
            const auto found = current->values.find(key);
            if (found == current->values.end()) {
                current->order.push_back(key);
                current->values.insert(key, value);
            } else if (mergeOf(current->name) == Merge::Highest) {
                *found = std::max(*found, value);
            } else {
                *found += value;
            }
        }
    }
    // The upstreams up, counted over the merged view.
    if (const auto up = byName.constFind("vandrel_serve_upstream_up"),
        count = byName.constFind("vandrel_serve_upstreams_up");
        up != byName.constEnd() && count != byName.constEnd()) {
        // Must come after all texts are merged. If one worker has a and b up and another only a,
        // the sum would say 3, while the merged series give 2.
        const Family &each = families[*up];
        Family &total = families[*count];
        const double upCount =
            double(std::count_if(each.values.begin(), each.values.end(), [](double v) { return v > 0; }));
        for (const QByteArray &key : total.order)
            total.values[key] = upCount;
    }
    QByteArray out;
    for (const Family &f : families) {
        if (!f.help.isEmpty())
            out += f.help + '\n';
        if (!f.type.isEmpty())
            out += f.type + '\n';
        // Written by order and not from the hash, whose iteration order is arbitrary and would
        // shuffle the histogram buckets.
        for (const QByteArray &key : f.order)
            out += key + ' ' + number(f.values.value(key)) + '\n';
    }
    return out;
}

} // namespace vandrel::serve
