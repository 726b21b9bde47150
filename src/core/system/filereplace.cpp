#include "core/system/filereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

#if defined(Q_OS_WIN)
#  include <windows.h>
#else
#  include <cerrno>
#  include <cstdio>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace vandrel {

namespace {

constexpr char TemporarySuffix[] = ".vandrel-tmp";
// Tries at a fresh unique name before a save gives up.
constexpr int NameTries = 64;

QString targetOf(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.isSymLink() ? info.symLinkTarget() : fileName;
}

QString uniqueReplacementName(const QString &target)
{
    const QFileInfo info(target);
    const quint64 unique = QRandomGenerator::system()->generate64();
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1Char('.')
                               + QStringLiteral("%1").arg(unique, 16, 16, QLatin1Char('0'))
                               + QLatin1String(TemporarySuffix));
}

// The temporaries of `target`'s writers that lie in its folder now.
QStringList replacementsOf(const QString &target)
{
    const QFileInfo info(target);
    const QString base = QLatin1Char('.') + info.fileName();
    QStringList found;
    const QStringList names =
        info.dir().entryList({QFileInfo(replacementPattern(target)).fileName(), base + QLatin1String(TemporarySuffix)},
                             QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString &name : names)
        found.append(info.dir().filePath(name));
    return found;
}

#if defined(Q_OS_WIN)

QString lastError()
{
    return qt_error_string(int(GetLastError()));
}

std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString writeAndReplace(const QString &target, QByteArrayView bytes)
{
    // Opened without sharing, a writer's temporary cannot be deleted by
    // another writer's clean-up while it is open.
    HANDLE file = INVALID_HANDLE_VALUE;
    QString temporary;
    for (int attempt = 0; attempt < NameTries && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = uniqueReplacementName(target);
        file =
            CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return lastError();
    }
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    QString reason;
    qsizetype done = 0;
    while (reason.isEmpty() && done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
            reason = lastError();
        done += qsizetype(written);
    }
    if (reason.isEmpty() && !FlushFileBuffers(file))
        reason = lastError();
    if (!CloseHandle(file) && reason.isEmpty())
        reason = lastError();
    if (reason.isEmpty()
        && !MoveFileExW(wide(temporary).c_str(), wide(target).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        reason = lastError();
    if (!reason.isEmpty())
        DeleteFileW(wide(temporary).c_str());
    return reason;
}

#else

QString errnoText(int code)
{
    return qt_error_string(code);
}

// errno of the first failed write, else 0.
int writeAll(int fd, QByteArrayView bytes)
{
    const char *from = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, from, size_t(left));
        if (written < 0) {
            if (errno != EINTR)
                return errno;
            continue;
        }
        from += written;
        left -= qsizetype(written);
    }
    return 0;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A device or a pipe takes the bytes as they come: opened as it is, written,
// closed. No O_CREAT: it exists, and no O_TRUNC: it is no file.
QString writeInPlace(const QString &fileName, QByteArrayView bytes)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errnoText(errno);
    int error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error == 0 ? QString() : errnoText(error);
}

// A temporary of our own under a unique name, created with `mode` and
// locked, so that another writer's clean-up leaves it alone. -1 with errno
// set on failure.
int openNamedTemporary(const QString &target, mode_t mode, QByteArray &name)
{
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        name = QFile::encodeName(uniqueReplacementName(target));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // Between the open and the lock a clean-up may have taken the name
        // for a leftover: then it is no longer ours, and another one is.
        struct stat own
        {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &own) == 0 && ::lstat(name.constData(), &named) == 0
            && sameFile(own, named))
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

#  if defined(Q_OS_LINUX)

// An unnamed file in `folder` (O_TMPFILE), locked; -1 with errno set where
// the file system or the kernel has none.
int openUnnamedTemporary(const QByteArray &folder, mode_t mode)
{
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0)
        ::flock(fd, LOCK_EX);
    return fd;
}

bool lacksUnnamedFiles(int error)
{
    // EISDIR: a kernel older than O_TMPFILE; EOPNOTSUPP: a file system
    // without it.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file `fd` a unique name beside `target`: 0 and the name,
// or errno.
int nameUnnamedTemporary(int fd, const QString &target, QByteArray &name)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        name = QFile::encodeName(uniqueReplacementName(target));
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno == EEXIST)
            continue;
        // Without /proc, AT_EMPTY_PATH does the same for a privileged caller.
        const int procError = errno;
        if (::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        name.clear();
        return procError;
    }
    name.clear(); // taken: not ours to remove
    return EEXIST;
}

#  endif

// Writes `bytes` into `fd`, gives it the mode and takes it to the disk; errno
// or 0.
int fill(int fd, QByteArrayView bytes, bool exactMode, mode_t mode)
{
    // open() took the umask off; a file that exists keeps its own bits.
    if (exactMode && ::fchmod(fd, mode) != 0)
        return errno;
    if (const int error = writeAll(fd, bytes); error != 0)
        return error;
    return ::fsync(fd) != 0 ? errno : 0;
}

QString writeAndReplace(const QString &target, QByteArrayView bytes, bool exists, mode_t mode)
{
    const QByteArray targetPath = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    QByteArray temporary;
    int fd = -1;
    int error = 0;
    bool named = true;
#  if defined(Q_OS_LINUX)
    fd = openUnnamedTemporary(folder, mode & 0777);
    if (fd >= 0) {
        named = false;
        error = fill(fd, bytes, exists, mode);
        if (error == 0)
            error = nameUnnamedTemporary(fd, target, temporary);
        else
            temporary.clear();
    } else if (!lacksUnnamedFiles(errno)) {
        return errnoText(errno);
    }
#  endif
    if (named) {
        fd = openNamedTemporary(target, mode & 0777, temporary);
        if (fd < 0)
            return errnoText(errno);
        error = fill(fd, bytes, exists, mode);
    }
    if (error == 0 && ::rename(temporary.constData(), targetPath.constData()) != 0)
        error = errno;
    if (error != 0 && !temporary.isEmpty())
        ::unlink(temporary.constData());
    // The lock goes with the last descriptor, after the rename.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        return errnoText(error);
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

#endif

} // namespace

QString replacementPattern(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".*")
                               + QLatin1String(TemporarySuffix));
}

int removeLeftoverReplacements(const QString &fileName)
{
    int removed = 0;
    for (const QString &path : replacementsOf(targetOf(fileName))) {
#if defined(Q_OS_WIN)
        // A living writer's is open without sharing: it cannot be deleted.
        if (DeleteFileW(wide(path).c_str()))
            ++removed;
#else
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat own
        {
        }, named{};
        // Ours to remove: a file no writer holds that still bears the name.
        if (::fstat(fd, &own) == 0 && S_ISREG(own.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat(name.constData(), &named) == 0 && sameFile(own, named) && ::unlink(name.constData()) == 0)
            ++removed;
        ::close(fd);
#endif
    }
    return removed;
}

QString replaceTargetProblem(const QString &fileName)
{
    if (fileName.isEmpty())
        return QStringLiteral("no file name given");
#if defined(Q_OS_WIN)
    if (QFileInfo(fileName).isDir())
        return QStringLiteral("Is a folder");
    return {};
#else
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return {}; // made anew, or the reason shows in the save
    if (S_ISDIR(info.st_mode))
        return errnoText(EISDIR);
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("Is a socket, not a file");
    if (S_ISBLK(info.st_mode))
        return QStringLiteral("Is a block device, not a file");
    return {};
#endif
}

bool isWrittenInPlace(const QString &fileName)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(fileName);
    return false;
#else
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(fileName).constData(), &info) == 0
        && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
#endif
}

QString replaceFile(const QString &fileName, QByteArrayView bytes, NewFileAccess access)
{
    if (const QString problem = replaceTargetProblem(fileName); !problem.isEmpty())
        return problem;
#if defined(Q_OS_WIN)
    Q_UNUSED(access);
    const QString target = targetOf(fileName);
    removeLeftoverReplacements(target);
    return writeAndReplace(target, bytes);
#else
    if (isWrittenInPlace(fileName))
        return writeInPlace(fileName, bytes);
    const QString target = targetOf(fileName);
    const QByteArray targetPath = QFile::encodeName(target);
    struct stat old
    {
    };
    const bool exists = ::stat(targetPath.constData(), &old) == 0;
    // rename() would replace a read-only file all the same.
    if (exists && ::access(targetPath.constData(), W_OK) != 0)
        return errnoText(errno);
    removeLeftoverReplacements(target);
    const mode_t mode = exists ? (old.st_mode & 07777) : (access == NewFileAccess::OwnerOnly ? 0600 : 0666);
    return writeAndReplace(target, bytes, exists, mode);
#endif
}

} // namespace vandrel
