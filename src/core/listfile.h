#pragma once

#include "core/proxytable.h"

#include <QString>

#include <stdexcept>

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
// ends at CR LF, a lone CR or a lone LF; the first NUL byte ends the text; a
// final line break adds no line. Fields after the port are ignored.
//
// Hosts and ports of the lines in order; throws ListFileError for a line whose
// second field is not an integer (see IsInteger).
ProxyTable parseProxyList(QByteArray bytes);

// parseProxyList over the file's bytes; throws ListFileError as well for a
// path that is missing, is not a regular file or cannot be read.
ProxyTable readProxyList(const QString &fileName);

// Every row as its five cells, each followed by a TAB, and CR LF.
QByteArray formatProxyList(const ProxyTable &table);

// Replaces the file with formatProxyList(table) in one step: the text goes to
// a new file beside it, which is then renamed over it, so an interrupted or
// failed save leaves the old file as it was. Throws ListFileError naming the
// file and the reason.
void writeProxyList(const QString &fileName, const ProxyTable &table);

} // namespace vandrel
