#pragma once

#include "core/list/proxytable.h"

#include <QIODevice>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

class QFile;

namespace vandrel {

// A list file that could not be read or written. what() holds the same text
// as message(), in UTF-8.
class ListFileError : public std::runtime_error
{
public:
    explicit ListFileError(const QString &message);
    const QString &message() const { return message_; }

private:
    QString message_;
};

// The list file format: 8-bit text, one proxy a line, host TAB port. A line
// ends at CR LF, a lone CR or a lone LF; a final line break adds no line. The
// third to fifth fields are the results of a check, dropped on reading; what
// follows the fifth TAB of a line is kept as it is and written back after the
// five (see ProxyTable::extraFields).
//
// Hosts and ports of the lines in order; throws ListFileError for the first
// line whose second field is not an integer (see IsInteger) or that holds a
// NUL byte: such a file is not a list, and taking only the lines before it
// would lose the rest at the next save.
ProxyTable parseProxyList(QByteArray bytes);

// One line of a list file (without its line break) split into what the
// table keeps: host, port, and all after the fifth TAB.
struct ListLine
{
    QByteArrayView host;
    QByteArrayView port;
    QByteArrayView extraFields;
};

// The cells of one list-file line, pointing into `line`; nothing when its
// second field is not an integer (see IsInteger).
std::optional<ListLine> splitListLine(QByteArrayView line);

// Why a line's port was refused, for the message "Line N: ...": the port is
// shown, cut short when long.
QString badPortText(QByteArrayView port);

// parseProxyList over the file's bytes, read in chunks that are parsed as
// they come, so that a large file that is no list is refused after its first
// bad line; a list needs a buffer of its own size and a small index. Throws
// ListFileError as well for a path that is missing, is not a regular file or
// cannot be read.
ProxyTable readProxyList(const QString &fileName);

// A list file's name as messages show it.
QString listFileDisplayName(const QString &fileName);

// Opens `file` on `fileName` for reading (with `mode` besides ReadOnly);
// throws ListFileError naming the file and the reason for a path that is
// missing, is not a regular file or cannot be opened.
void openListFile(QFile &file, const QString &fileName, QIODevice::OpenMode mode = {});

// Every row as its five cells, each followed by a TAB, its further fields
// and CR LF.
QByteArray formatProxyList(const ProxyTable &table);

// A line of a list that is no entry (a comment, a blank line), as written
// without its line break, and the entry it stood before: `row` of the table
// the list was read into, its row count for after the last.
struct ListInterlude
{
    qsizetype row = 0;
    QByteArray line;
};

// formatProxyList(written) with the interludes woven in, each line ending in
// CR LF: `rows` are the rows of the table read that `written` holds, in
// order; an interlude goes before the first of them at or after its row,
// those after the last at the end.
QByteArray formatProxyListWithInterludes(const ProxyTable &written, const std::vector<qsizetype> &rows,
                                         const std::vector<ListInterlude> &interludes);

// Whether a host cell carries `user@` or `user:password@`.
bool holdsCredentials(const ProxyTable &table);

// Replaces the file with formatProxyList(table) in one step (see
// replaceFile), so an interrupted or failed save leaves the old file as it
// was. A new file is made readable by its owner alone when the list holds
// credentials (see holdsCredentials). Throws ListFileError naming the file
// and the reason.
void writeProxyList(const QString &fileName, const ProxyTable &table);
// The same with the text already made from `table` (with its interludes, say).
void writeProxyListText(const QString &fileName, const ProxyTable &table, const QByteArray &text);

} // namespace vandrel
