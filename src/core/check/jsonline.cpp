/*
 * Builds one JSON object as bytes, appended member by member to one buffer that holds everything
 * but the outer braces. Each adder writes the name through addName(), then one value, and returns
 * the object so that calls chain. object() puts the braces on a copy, so members can still be
 * added afterwards, and line() ends it with a line feed.
 */
#include "core/check/jsonline.h"

namespace vandrel {

QByteArray jsonString(QStringView text)
{
    // Escaped byte by byte over the UTF-8 form: the bytes of a multi-byte
    // character are all above 0x7f and pass as they are.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        // Where char is signed, the bytes of a multi-byte character are negative and would pass
        // the test for below 0x20.
        const auto b = static_cast<unsigned char>(c);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += c;
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7f) {
            out += "\\u00";
            out += QByteArray::number(int(b), 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

void JsonLine::addName(QByteArrayView name)
{
    // The buffer is empty only before the first member, which takes no comma.
    if (!members_.isEmpty())
        members_ += ',';
    members_ += '"';
    members_ += name;
    members_ += "\":";
}

JsonLine &JsonLine::add(QByteArrayView name, const QString &text)
{
    addName(name);
    members_ += jsonString(text);
    return *this;
}

JsonLine &JsonLine::add(QByteArrayView name, qint64 number)
{
    addName(name);
    members_ += QByteArray::number(number);
    return *this;
}

JsonLine &JsonLine::add(QByteArrayView name, const QStringList &texts)
{
    addName(name);
    members_ += '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            members_ += ',';
        members_ += jsonString(texts[i]);
    }
    members_ += ']';
    return *this;
}

JsonLine &JsonLine::addDecimal(QByteArrayView name, double number, int decimals)
{
    addName(name);
    // The C locale's shortest form: 0.8, not 0.8000; no exponent for the
    // shares and seconds this is for.
    QByteArray text = QByteArray::number(number, 'f', decimals);
    // Zeros go only after a point: 2.50 becomes 2.5 and 3.00 becomes 3, while 100 with no decimals
    // stays 100.
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    members_ += text;
    return *this;
}

JsonLine &JsonLine::addNull(QByteArrayView name)
{
    addName(name);
    members_ += "null";
    return *this;
}

JsonLine &JsonLine::addOptional(QByteArrayView name, const std::optional<QString> &text)
{
    // A text that is present but empty is written as "", not as null.
    return text ? add(name, *text) : addNull(name);
}

JsonLine &JsonLine::addOptional(QByteArrayView name, std::optional<qint64> number)
{
    return number ? add(name, *number) : addNull(name);
}

JsonLine &JsonLine::addBool(QByteArrayView name, bool value)
{
    addName(name);
    members_ += value ? "true" : "false";
    return *this;
}

JsonLine &JsonLine::addObjects(QByteArrayView name, const QList<JsonLine> &objects)
{
    addName(name);
    members_ += '[';
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (i > 0)
            members_ += ',';
        // object() and not line(), whose line feed would break the outer line.
        members_ += objects[i].object();
    }
    members_ += ']';
    return *this;
}

QByteArray JsonLine::object() const
{
    return '{' + members_ + '}';
}

QByteArray JsonLine::line() const
{
    return object() + '\n';
}

} // namespace vandrel
