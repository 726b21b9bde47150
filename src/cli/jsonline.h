#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vandrel::cli {

// One JSON object on one line, its members in the order they are added (a
// reader of the line sees "host" first, as a person expects). Text is
// written as UTF-8 with the escapes JSON needs.
class JsonLine
{
public:
    JsonLine &add(QStringView name, const QString &text);
    JsonLine &add(QStringView name, qint64 number);
    JsonLine &addNull(QStringView name);
    // The value, or null when there is none.
    JsonLine &addOptional(QStringView name, const std::optional<QString> &text);
    JsonLine &addOptional(QStringView name, std::optional<qint64> number);

    // "{...}" and a line feed.
    QByteArray line() const;

private:
    void addName(QStringView name);

    QByteArray members_;
};

// `text` as a JSON string, quotes included.
QByteArray jsonString(QStringView text);

} // namespace vandrel::cli
