/*
 * Loads front-end users from a file and checks credentials against them. read() builds the table
 * of passwords by user, or fails as a whole at the first bad line. parseBasicCredentials() takes a
 * header value apart into the user and password that accepts() takes.
 */
#include "serve/authfile.h"

#include <QFile>

namespace vandrel::serve {

std::optional<AuthFile> AuthFile::read(const QString &fileName, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    AuthFile auth;
    int number = 0;
    for (QByteArray line : file.readAll().split('\n')) {
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const qsizetype colon = line.indexOf(':');
        // An empty user (colon at 0) is refused like a missing colon. The first colon splits, so
        // "u:a:b" gives user u and password a:b.
        if (colon <= 0) {
            *error = QStringLiteral("%1, line %2: not user:password").arg(fileName).arg(number);
            return std::nullopt;
        }
        // Neither part is trimmed, so spaces count; a user named twice keeps the last password.
        auth.users_.insert(line.first(colon), line.sliced(colon + 1));
    }
    if (auth.users_.isEmpty()) {
        *error = QStringLiteral("%1 names no user").arg(fileName);
        return std::nullopt;
    }
    return auth;
}

bool AuthFile::accepts(const QByteArray &user, const QByteArray &password) const
{
    const auto found = users_.constFind(user);
    if (found == users_.cend() || found->size() != password.size())
        return false;
    // The same time for every password of the right length.
    char difference = 0;
    for (qsizetype i = 0; i < password.size(); ++i)
        difference |= char(found->at(i) ^ password.at(i));
    return difference == 0;
}

bool parseBasicCredentials(QByteArrayView value, QByteArray *user, QByteArray *password)
{
    value = value.trimmed();
    if (value.size() < 6 || value.first(6).compare("basic ", Qt::CaseInsensitive) != 0)
        return false;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        value.sliced(6).trimmed().toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    // Unlike in the file, an empty user passes here; accepts() then finds no such user, since
    // read() stores none.
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return false;
    *user = decoded.decoded.first(colon);
    *password = decoded.decoded.sliced(colon + 1);
    return true;
}

} // namespace vandrel::serve
