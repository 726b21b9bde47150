/*
 * Merges the proxy lists of several sources into one table without duplicates and remembers the
 * outcome for the next merge. entryKey reduces each row to a key; the first row with a key is
 * kept, and later ones only add their source to it. Entries of the previous merge that no source
 * lists now are carried over once, so the outcome depends on the earlier calls of merge.
 */
#include "core/list/sourcepool.h"

#include "core/list/fields.h"

#include <QHash>

namespace vandrel {

namespace {

// The kind's part of a key: its name, "*" for none.
QByteArrayView kindKey(std::optional<ProxyKind> kind)
{
    return kind ? proxyKindName(*kind) : QByteArrayView("*");
}

void appendLowered(QByteArray &out, QByteArrayView text)
{
    for (const char c : text)
        out.append(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
}

} // namespace

SourcePool::SourcePool(std::optional<ProxyKind> unwrittenKind)
    : unwrittenKind_(unwrittenKind)
{
}

// Read from the cells as written, without a full parse: the pages' entries
// were checked as they were found, and a list file's are the same only as
// the same text.
QByteArray SourcePool::entryKey(QByteArrayView host, QByteArrayView port) const
{
    QByteArray key;
    key.reserve(host.size() + port.size() + 10);
    const qsizetype authority = authorityStart(host);
    if (authority == 0) {
        key.append(kindKey(unwrittenKind_));
    } else if (const std::optional<ProxyKind> kind = proxyKindFromName(host.first(authority - 3))) {
        key.append(kindKey(kind));
    } else {
        key.append('?');
        appendLowered(key, host.first(authority - 3));
    }
    key.append('\t');
    // The host after the credentials, without the brackets of IPv6.
    const qsizetype at = host.lastIndexOf('@');
    QByteArrayView bare = host.sliced(at >= authority ? at + 1 : authority);
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.sliced(1, bare.size() - 2);
    appendLowered(key, bare);
    key.append('\t');
    if (const std::optional<qint32> number = toInteger(port))
        key.append(QByteArray::number(*number));
    else
        key.append(port);
    return key;
}

MergedList SourcePool::merge(const std::vector<SourceList> &sources)
{
    MergedList merged;
    qsizetype total = 0;
    for (const SourceList &source : sources)
        total += source.table.rowCount();
    QHash<QByteArray, qsizetype> rows; // by key
    rows.reserve(total);
    merged.table.reserveRows(total);
    merged.rowSources.reserve(size_t(total));
    std::vector<QByteArray> keys;
    keys.reserve(size_t(total));
    for (int index = 0; index < int(sources.size()); ++index) {
        const SourceList &source = sources[size_t(index)];
        merged.sourceNames.append(source.name);
        const ProxyTable &table = source.table;
        const QByteArray scheme = source.kind ? proxyKindName(*source.kind).toByteArray() + "://" : QByteArray();
        // Lives outside the block that fills it, because `host` is a view into it until the row is
        // appended.
        QByteArray prefixed;
        for (qsizetype row = 0; row < table.rowCount(); ++row) {
            QByteArrayView host = table.cell(row, ProxyTable::Host);
            if (!scheme.isEmpty() && authorityStart(host) == 0) {
                prefixed = scheme + host.toByteArray();
                host = prefixed;
            }
            const QByteArrayView port = table.cell(row, ProxyTable::Port);
            QByteArray key = entryKey(host, port);
            const auto known = rows.constFind(key);
            if (known != rows.cend()) {
                QList<int> &names = merged.rowSources[size_t(*known)];
                // Sources are visited in order, so this one, if already listed, is the last. An
                // entry found twice in source 0 and once in source 2 gets the names 0 and 2 and
                // adds 2 to duplicates.
                if (names.constLast() != index)
                    names.append(index);
                ++merged.duplicates;
                continue;
            }
            const qsizetype at = merged.table.rowCount();
            merged.table.appendRow(host, port, table.extraFields(row));
            if (table.hasResults(row)) {
                for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column)
                    merged.table.setCell(at, column, table.cell(row, column));
            }
            merged.rowSources.push_back({index});
            rows.insert(key, at);
            keys.push_back(std::move(key));
        }
    }
    std::vector<bool> carried(keys.size(), false);
    for (size_t last = 0; last < lastKeys_.size(); ++last) {
        // Seen in merge 1 and absent from then on, an entry is carried in merge 2 and dropped in
        // merge 3. If a source lists it again, it counts as fresh and may be carried once more.
        if (lastCarried_[last] || rows.contains(lastKeys_[last]))
            continue;
        const qsizetype row = qsizetype(last);
        merged.table.appendRow(lastTable_.cell(row, ProxyTable::Host), lastTable_.cell(row, ProxyTable::Port),
                               lastTable_.extraFields(row));
        // A carried row has no sources, and its result cells start out empty.
        merged.rowSources.push_back({});
        ++merged.carried;
        keys.push_back(lastKeys_[last]);
        carried.push_back(true);
    }
    // Replaced only now, as the loop above reads the old values. Row n of lastTable_ belongs to
    // element n of lastKeys_ and lastCarried_.
    lastTable_ = merged.table;
    lastKeys_ = std::move(keys);
    lastCarried_ = std::move(carried);
    return merged;
}

} // namespace vandrel
