#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vandrel {

// One JSON object on one line, its members in the order they are added (a
// reader of the line sees "host" first, as a person expects). Text is
// written as UTF-8 with the escapes JSON needs; the names are the program's
// own, plain ASCII that needs none, and go in as they are.
class JsonLine
{
public:
    JsonLine &add(QByteArrayView name, const QString &text);
    JsonLine &add(QByteArrayView name, qint64 number);
    JsonLine &add(QByteArrayView name, const QStringList &texts); // an array of strings
    // A number with a fraction, to `decimals` places at most.
    JsonLine &addDecimal(QByteArrayView name, double number, int decimals);
    JsonLine &addNull(QByteArrayView name);
    // The value, or null when there is none.
    JsonLine &addOptional(QByteArrayView name, const std::optional<QString> &text);
    JsonLine &addOptional(QByteArrayView name, std::optional<qint64> number);
    JsonLine &addBool(QByteArrayView name, bool value);
    // An array of objects, each given as a line of its own ("[{...},{...}]").
    JsonLine &addObjects(QByteArrayView name, const QList<JsonLine> &objects);

    // "{...}" and a line feed.
    QByteArray line() const;
    // "{...}" alone.
    QByteArray object() const;

private:
    void addName(QByteArrayView name);

    QByteArray members_;
};

// `text` as a JSON string, quotes included.
QByteArray jsonString(QStringView text);

} // namespace vandrel
