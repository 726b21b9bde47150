#pragma once

#include "core/list/proxytable.h"

#include <QString>

class QIODevice;

namespace vandrel {

// A list from a stream that has no size and cannot be read twice (standard
// input): a list file, else a list as published (see parseLooseProxyList).
// It is read in chunks whose lines are checked as they come, so that the
// reading stops at the first line in neither form or with a NUL byte; the
// memory it takes is bounded by the list's size, not by the stream's. Throws
// ListFileError "NAME: Line N: ..." for a bad line, and naming `name` for a
// stream that cannot be read or a list too large for the memory.
ProxyTable readProxyStream(QIODevice &device, const QString &name);

// Whether `line` (without its line break) could belong to a list file or a
// list as published: a list-file line, a blank line or comment, or an entry
// in one of the published forms.
bool isListOrLooseLine(QByteArrayView line);

} // namespace vandrel
