#include "core/system/filereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#if defined(Q_OS_WIN)
#  include <windows.h>
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace vandrel {

QString replacementName(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".vandrel-tmp"));
}

namespace {

QString targetOf(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.isSymLink() ? info.symLinkTarget() : fileName;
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

QString writeAndReplace(const QString &target, const QString &temporary, QByteArrayView bytes)
{
    // CREATE_ALWAYS empties a leftover of an earlier, interrupted save.
    const HANDLE file =
        CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

QString writeAndReplace(const QString &target, const QString &temporary, QByteArrayView bytes)
{
    const QByteArray targetPath = QFile::encodeName(target);
    const QByteArray temporaryPath = QFile::encodeName(temporary);
    struct stat old
    {
    };
    const bool exists = ::stat(targetPath.constData(), &old) == 0;
    // rename() would replace a read-only file all the same.
    if (exists && ::access(targetPath.constData(), W_OK) != 0)
        return errnoText(errno);

    // A leftover of an interrupted save goes first; the new file is made
    // afresh, never through a link someone left in its place.
    if (::unlink(temporaryPath.constData()) != 0 && errno != ENOENT)
        return errnoText(errno);
    const int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return errnoText(errno);
    int error = 0;
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
    const char *from = bytes.data();
    qsizetype left = bytes.size();
    while (error == 0 && left > 0) {
        const ssize_t written = ::write(fd, from, size_t(left));
        if (written < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        from += written;
        left -= qsizetype(written);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporaryPath.constData(), targetPath.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporaryPath.constData());
        return errnoText(error);
    }
    // The rename itself reaches the disk with the folder.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

#endif

} // namespace

QString replaceFile(const QString &fileName, QByteArrayView bytes)
{
    if (fileName.isEmpty())
        return QStringLiteral("no file name given");
    const QString target = targetOf(fileName);
    return writeAndReplace(target, replacementName(target), bytes);
}

} // namespace vandrel
