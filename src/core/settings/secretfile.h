#pragma once

#include <QByteArray>
#include <QString>

namespace vandrel {

// The secret a judge and its checkers share, read from a file of its own so
// that it is never on a command line (which every user of the machine can
// read) nor in a settings file. The secret is the file's bytes without the
// line end(s) it closes with, so that `echo` or an editor may write it.
struct SecretFile
{
    QByteArray secret; // empty when it could not be had
    QString error;     // why, for people: the file's name and the system's reason, never a byte of the file
    bool ok() const { return error.isEmpty(); }
};

inline constexpr qsizetype MaxSecretFileSize = 4096;

// Reads the secret from `path`: a regular file of at most MaxSecretFileSize
// bytes, not empty once its closing line ends are gone.
SecretFile readSecretFile(const QString &path);

} // namespace vandrel
