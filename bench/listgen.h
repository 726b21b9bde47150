#pragma once

#include <QString>

// Writes a list file of `lines` proxies, host TAB port CR LF each: mostly
// dotted quads, some host names, ports from 80 to 65535 with the usual proxy
// ports more often. The same seed gives the same file, so runs compare.
// Throws std::runtime_error when the file cannot be written.
void writeGeneratedList(const QString &fileName, qsizetype lines, quint32 seed = 1);
