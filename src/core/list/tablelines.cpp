/*
 * Turns table rows into list text, with one filter, takes, behind both listLinesOf and anyRowOf,
 * so that anyRowOf is true exactly when listLinesOf would give a non-empty text.
 */
#include "core/list/tablelines.h"

#include "core/check/verdict.h"

namespace vandrel {

namespace {

bool takes(const ProxyTable &table, qsizetype row, RowChoice choice)
{
    if (!table.hasResults(row))
        return false;
    // The cell is compared as text with what verdictText gives, so a cell with other wording, or
    // in another letter case, is taken by neither choice.
    const QByteArrayView verdict = table.cell(row, ProxyTable::Verdict);
    switch (choice) {
    case RowChoice::Working:
        return verdict == verdictText(Verdict::Anonymous) || verdict == verdictText(Verdict::NonAnonymous);
    case RowChoice::Anonymous:
        return verdict == verdictText(Verdict::Anonymous);
    }
    return false;
}

} // namespace

QByteArray listLineOf(const ProxyTable &table, qsizetype row)
{
    return table.hostAndPort(row).toByteArray();
}

QByteArray listLinesOf(const ProxyTable &table, RowChoice choice)
{
    QByteArray lines;
    for (qsizetype row = 0; row < table.rowCount(); ++row) {
        if (takes(table, row, choice)) {
            lines += table.hostAndPort(row);
            lines += '\n';
        }
    }
    return lines;
}

bool anyRowOf(const ProxyTable &table, RowChoice choice)
{
    for (qsizetype row = 0; row < table.rowCount(); ++row) {
        if (takes(table, row, choice))
            return true;
    }
    return false;
}

} // namespace vandrel
