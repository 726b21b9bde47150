#include "core/list/sourcepool.h"

#include <QHash>

namespace vandrel {

namespace {

// The host cell with the source's kind as its scheme, when it has none.
QByteArray withKind(QByteArrayView host, std::optional<ProxyKind> kind)
{
    if (!kind || authorityStart(host) > 0)
        return host.toByteArray();
    return proxyKindName(*kind).toByteArray() + "://" + host.toByteArray();
}

// The kind's part of a key: its name, "*" for none.
QByteArray kindKey(std::optional<ProxyKind> kind)
{
    return kind ? proxyKindName(*kind).toByteArray() : QByteArray("*");
}

} // namespace

SourcePool::SourcePool(std::optional<ProxyKind> unwrittenKind)
    : unwrittenKind_(unwrittenKind)
{
}

QByteArray SourcePool::entryKey(QByteArrayView host, QByteArrayView port) const
{
    const ProxyEntryResult parsed = parseProxyEntry(host, port, unwrittenKind_.value_or(ProxyKind::Http));
    if (!parsed.ok()) {
        // No proxy this program can try: the same only as the same cells.
        return "?\t" + host.toByteArray().toLower() + '\t' + port.toByteArray();
    }
    const ProxyEntry &entry = parsed.entry;
    const std::optional<ProxyKind> kind = entry.kindWritten ? std::optional(entry.kind) : unwrittenKind_;
    return kindKey(kind) + '\t' + entry.host.toLower() + '\t' + QByteArray::number(entry.port);
}

MergedList SourcePool::merge(const std::vector<SourceList> &sources)
{
    MergedList merged;
    QHash<QByteArray, qsizetype> rows; // by key
    std::vector<Kept> kept;
    for (int index = 0; index < int(sources.size()); ++index) {
        const SourceList &source = sources[size_t(index)];
        merged.sourceNames.append(source.name);
        const ProxyTable &table = source.table;
        for (qsizetype row = 0; row < table.rowCount(); ++row) {
            const QByteArray host = withKind(table.cell(row, ProxyTable::Host), source.kind);
            const QByteArrayView port = table.cell(row, ProxyTable::Port);
            QByteArray key = entryKey(host, port);
            const auto known = rows.constFind(key);
            if (known != rows.cend()) {
                QList<int> &names = merged.rowSources[size_t(*known)];
                if (names.constLast() != index)
                    names.append(index);
                ++merged.duplicates;
                continue;
            }
            const qsizetype at = merged.table.rowCount();
            merged.table.appendRow(host, port, table.extraFields(row));
            for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column) {
                if (const QByteArrayView cell = table.cell(row, column); !cell.isEmpty())
                    merged.table.setCell(at, column, cell);
            }
            merged.rowSources.push_back({index});
            rows.insert(key, at);
            kept.push_back({std::move(key), host, port.toByteArray(), table.extraFields(row).toByteArray(), false});
        }
    }
    for (Kept &last : last_) {
        if (last.carried || rows.contains(last.key))
            continue;
        merged.table.appendRow(last.host, last.port, last.extra);
        merged.rowSources.push_back({});
        rows.insert(last.key, merged.table.rowCount() - 1);
        ++merged.carried;
        last.carried = true;
        kept.push_back(std::move(last));
    }
    last_ = std::move(kept);
    return merged;
}

} // namespace vandrel
