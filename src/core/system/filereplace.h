#pragma once

#include <QByteArrayView>
#include <QString>

namespace vandrel {

// Replaces the file `fileName` with `bytes` in one step. The bytes go to a
// temporary file of a fixed name beside it (replacementName), are flushed to
// the disk and then renamed over the file. So a failed or interrupted save
// leaves the old file as it was, and even a kill leaves at most that one
// temporary file behind, which the next replace of the same file removes.
// A symbolic link is followed: the file it points to is replaced. A file that
// exists keeps its permissions, and a read-only one is not replaced.
//
// Empty text on success, else the reason as the system words it ("No space
// left on device").
[[nodiscard]] QString replaceFile(const QString &fileName, QByteArrayView bytes);

// The temporary file replaceFile writes for `fileName`: ".NAME.vandrel-tmp"
// in the same folder.
QString replacementName(const QString &fileName);

} // namespace vandrel
