#pragma once

#include <QByteArrayView>
#include <QString>

namespace vandrel {

// Who may read a file replaceFile makes where there was none. A file that
// exists keeps its own permissions whatever this says.
enum class NewFileAccess {
    Shared,    // as the umask allows (0666 less it)
    OwnerOnly, // 0600: the text holds credentials
};

// Replaces the file `fileName` with `bytes` in one step. The bytes go to a
// temporary file of the writer's own beside it, are flushed to the disk and
// then renamed over the file. So a failed or interrupted save leaves the old
// file as it was, and two writers of one file never share a temporary: the
// last rename wins, each with a whole file. On Linux the temporary has no
// name until it is whole (O_TMPFILE), so a kill leaves nothing behind but in
// the moment between its naming and the rename; elsewhere a kill during the
// write leaves it. Every save first removes such leftovers of the same file
// (see leftoverReplacements). The temporary is made with the permissions the
// file will have: those of the file it replaces, else `access`.
// A symbolic link is followed: the file it points to is replaced. A
// read-only file is not replaced. A name that is a character device or a
// FIFO (/dev/null, a pipe) is written in place, never replaced; a folder, a
// socket or a block device is refused (see replaceTargetProblem).
//
// Empty text on success, else the reason as the system words it ("No space
// left on device").
[[nodiscard]] QString replaceFile(const QString &fileName, QByteArrayView bytes,
                                  NewFileAccess access = NewFileAccess::Shared);

// Why replaceFile would refuse `fileName` as it stands ("is a folder", "is a
// socket"), or empty text when it may write there (whether the write then
// succeeds is another matter).
QString replaceTargetProblem(const QString &fileName);

// Whether replaceFile writes `fileName` in place: a character device or a
// FIFO, which takes a stream of bytes and is never replaced.
bool isWrittenInPlace(const QString &fileName);

// The temporary files replaceFile's writers use for `fileName`, all in its
// folder: ".NAME.<unique>.vandrel-tmp" (and ".NAME.vandrel-tmp", the one
// name of older versions). A writer holds a lock on its own while it lives,
// so one nobody holds is the leftover of a killed save, with a whole or a
// partial copy of the file.
QString replacementPattern(const QString &fileName);

// Removes the leftovers of killed saves of `fileName` (temporaries of the
// pattern above that no living writer holds); the number removed.
int removeLeftoverReplacements(const QString &fileName);

} // namespace vandrel
