#pragma once

#include "core/list/listfile.h"
#include "core/list/proxytable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace vandrel {

// Proxy lists as they are published, read into list entries (host cell, port
// cell). A line is one of
//   host TAB port [TAB ...]            the list file's own form, by its rules
//   host:port                          a host name or IPv4 address
//   [v6address]:port
//   [scheme://][user[:password]@]host:port   with host as in either form above
// where scheme is one of the proxy kinds' names and the port is decimal, from
// 1 to 65535, optionally followed by one '/'. The entry's host cell keeps the
// scheme, the credentials and the host as written; the part before the port
// must be a valid proxy (see parseProxyEntry).
//
// Besides: line ends as in the list file, and a NUL byte anywhere fails the
// whole list as it does there; a TAB line keeps its fields after the fifth; a UTF-8 byte
// order mark at the start is dropped; blank lines and lines whose first
// non-blank character is '#' are skipped; blanks around a loose entry are
// dropped, and so is a comment after it that starts with a blank and '#'.

struct LooseEntry
{
    QByteArray host;
    QByteArray port;
};

// The entry of one loose line (not of the TAB form, not blank, not a
// comment); nothing, and `why` set, when it is in none of the forms.
std::optional<LooseEntry> parseLooseLine(QByteArrayView line, QString *why = nullptr);

// Whether the result cells (IP, verdict, time) of the list file's own lines
// are read into the table, or dropped as the list file's reader drops them.
enum class ResultCells { Drop, Keep };

// Every entry of a loose list in order. Throws ListFileError for the first
// line in none of the forms: "Line N: ..." with the line shown without its
// password.
ProxyTable parseLooseProxyList(QByteArrayView bytes, ResultCells results = ResultCells::Drop);

// A loose list with its comment and blank lines, so that the results written
// back keep them where they were.
struct LooseList
{
    ProxyTable table;
    std::vector<ListInterlude> interludes;
};
LooseList parseLooseList(QByteArrayView bytes, ResultCells results = ResultCells::Drop);
// parseLooseList over a file, with the errors of readLooseProxyList.
LooseList readLooseList(const QString &fileName, ResultCells results = ResultCells::Drop);

// parseLooseProxyList over a file's bytes; throws ListFileError as well for
// a file that is missing or cannot be read, naming the file.
ProxyTable readLooseProxyList(const QString &fileName, ResultCells results = ResultCells::Drop);

} // namespace vandrel
