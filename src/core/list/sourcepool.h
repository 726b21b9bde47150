#pragma once

#include "core/list/proxyentry.h"
#include "core/list/proxytable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vandrel {

// The entries one source gave: a list file, a page at a URL.
struct SourceList
{
    QString name; // as it is shown: the file's name, the URL without a password
    // The kind of its entries without a scheme, written into them as one
    // (a --sources line's "socks5 URL"); nothing leaves them as they are.
    std::optional<ProxyKind> kind;
    ProxyTable table;
};

// One list made of many sources, every entry once.
struct MergedList
{
    ProxyTable table;
    QStringList sourceNames;
    // For every row of the table, the sources (indexes into sourceNames)
    // that hold it, in their order; empty for a carried row.
    std::vector<QList<int>> rowSources;
    qsizetype duplicates = 0; // entries left out as already in the table
    qsizetype carried = 0;    // rows in no source this time, at the table's end
};

// The merge of sources into one list, pass after pass. Entries are the same
// when they have the same kind, host and port: the kind as written, or the
// source's, or else the run's; the host as written after any credentials,
// with ASCII letters in lower case and an IPv6 address without its brackets;
// the port as a number. The first of
// them is kept, with its cells (results and further fields of a list file)
// and its spelling; the others only add their source to it.
//
// An entry that was in the last pass's list and is in no source now is kept
// once more, at the end of the list, so that a source that lost it for a
// moment does not lose its check; the pass after that leaves it out.
class SourcePool
{
public:
    // `unwrittenKind`: what an entry is that neither it nor its source gives
    // a kind (the run's); nothing when the run looks for it, so that such an
    // entry is the same only as another without a kind.
    explicit SourcePool(std::optional<ProxyKind> unwrittenKind = ProxyKind::Http);

    // The list of this pass, from the sources in the order given (entries in
    // their order), then the rows carried from the last pass.
    MergedList merge(const std::vector<SourceList> &sources);

    // The key two entries share when they are the same.
    QByteArray entryKey(QByteArrayView host, QByteArrayView port) const;

private:
    std::optional<ProxyKind> unwrittenKind_;
    // The list of the last pass (its hosts and ports), the key of each row,
    // and whether it was already carried once without a source.
    ProxyTable lastTable_;
    std::vector<QByteArray> lastKeys_;
    std::vector<bool> lastCarried_;
};

} // namespace vandrel
