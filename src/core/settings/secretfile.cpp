/*
 * Reads a small regular file into either a secret or a worded reason, never both; every refusal is
 * built by failed(), which leaves the secret empty.
 */
#include "core/settings/secretfile.h"

#include <QFile>
#include <QFileInfo>

namespace vandrel {

namespace {

SecretFile failed(const QString &path, const QString &why)
{
    SecretFile result;
    result.error = QStringLiteral("the secret file %1 %2").arg(path, why);
    return result;
}

} // namespace

SecretFile readSecretFile(const QString &path)
{
    // A missing path passes this test, so that open() below supplies the reason.
    const QFileInfo info(path);
    // A pipe or a device would block the read or never end it.
    if (info.exists() && !info.isFile())
        return failed(path, QStringLiteral("is no regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(path, QStringLiteral("cannot be read: ") + file.errorString());
    // Asking for one byte beyond the limit shows an oversized file without reading the rest.
    QByteArray bytes = file.read(MaxSecretFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return failed(path, QStringLiteral("cannot be read: ") + file.errorString());
    if (bytes.size() > MaxSecretFileSize)
        return failed(path, QStringLiteral("is larger than %1 bytes").arg(MaxSecretFileSize));
    // "ab\r\n\n" gives "ab"; blanks stay.
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.isEmpty())
        return failed(path, QStringLiteral("is empty"));
    SecretFile result;
    result.secret = bytes;
    return result;
}

} // namespace vandrel
