#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace vandrel::serve {

// The users of the front ends, from a file of `user:password` lines (blank
// lines and lines starting with '#' skipped).
class AuthFile
{
public:
    // Nothing, and `error` set, when the file cannot be read or holds a
    // line of another form.
    static std::optional<AuthFile> read(const QString &fileName, QString *error);

    bool accepts(const QByteArray &user, const QByteArray &password) const;
    qsizetype size() const { return users_.size(); }

private:
    QHash<QByteArray, QByteArray> users_;
};

// User and password of a "Basic ..." Proxy-Authorization value; false when
// it is of another form.
bool parseBasicCredentials(QByteArrayView value, QByteArray *user, QByteArray *password);

} // namespace vandrel::serve
