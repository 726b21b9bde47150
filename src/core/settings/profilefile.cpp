/*
 * Keeps a settings file of sections and keys as its raw lines, so that a write touches one line or
 * inserts new ones and leaves comments, order and line breaks alone. The constructor splits the
 * file into lines; reads and writes search them afresh, with no index to keep in step. Values are
 * trimmed and unquoted on reading, and encodeValue() quotes those that would suffer from that.
 * Changes stay in memory until save() replaces the whole file. A file that exists but could not be
 * read gives fallbacks, and save() refuses to overwrite it.
 */
#include "core/settings/profilefile.h"

#include "core/list/fields.h"
#include "core/system/filereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>

namespace vandrel {

ProfileError::ProfileError(const QString &message)
    : std::runtime_error(message.toStdString())
    , message_(message)
{
}

namespace {

#if defined(Q_OS_WIN)
constexpr QByteArrayView NativeLineBreak("\r\n");
#else
constexpr QByteArrayView NativeLineBreak("\n");
#endif

constexpr QByteArrayView Utf8Bom("\xEF\xBB\xBF");

bool isBlank(char c)
{
    // Line breaks are not among them, as parse() has already split them off.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

QByteArrayView trimBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QString decode(QByteArrayView bytes)
{
    // ConvertInitialBom keeps a leading byte order mark as a character instead of dropping it.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    // Decided for each name or value by itself, so one 8-bit value does not spoil the UTF-8 ones.
    // A byte E9 before a plain letter is no valid UTF-8 and turns the whole piece to Latin-1,
    // where every byte is a character.
    if (!utf8.hasError())
        return text;
    // Written by an editor that saves 8-bit text.
    return QString::fromLatin1(bytes);
}

bool sameName(QByteArrayView stored, const QString &name)
{
    return decode(stored).compare(name, Qt::CaseInsensitive) == 0;
}

// The name of the section a "[name]" line opens.
std::optional<QByteArrayView> sectionName(QByteArrayView line)
{
    const QByteArrayView text = trimBlanks(line);
    if (!text.startsWith('['))
        return std::nullopt;
    const qsizetype close = text.indexOf(']');
    if (close < 0)
        return std::nullopt;
    // Whatever follows the bracket is ignored: "[ Data ] x" gives "Data".
    return trimBlanks(text.sliced(1, close - 1));
}

struct KeyLine
{
    // A view into the line given to keyLine(), valid while that line stays unchanged.
    QByteArrayView key;
    qsizetype valueStart; // just past the '='
};

std::optional<KeyLine> keyLine(QByteArrayView line)
{
    qsizetype start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    // A line that starts with '[' but lacks the ']' is therefore neither a section nor a key.
    if (start == line.size() || line[start] == ';' || line[start] == '#' || line[start] == '[')
        return std::nullopt;
    // The first '=' parts key and value, so the value may hold more of them: "Name = a=b" gives
    // the key "Name" and valueStart 6.
    const qsizetype equals = line.indexOf('=', start);
    if (equals < 0)
        return std::nullopt;
    const QByteArrayView key = trimBlanks(line.sliced(start, equals - start));
    if (key.isEmpty())
        return std::nullopt;
    return KeyLine{key, equals + 1};
}

QByteArrayView unquoted(QByteArrayView value)
{
    // One matching pair is removed at most; a single quote character alone is too short to be a
    // pair and stays.
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

QByteArray encodeValue(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    // A value must stay on one line. This comes before the test below, so a line break at the end
    // counts as a blank there and gets the value quoted.
    bytes.replace('\r', ' ').replace('\n', ' ');
    const bool losesOnReading = !bytes.isEmpty()
        && (isBlank(bytes.front()) || isBlank(bytes.back())
            || (bytes.size() >= 2 && isQuote(bytes.front()) && bytes.back() == bytes.front()));
    // Reading trims blanks and strips one pair of quotes, so the added pair is what gets stripped
    // and the value's own blanks or quotes survive.
    if (losesOnReading)
        return '"' + bytes + '"';
    return bytes;
}

[[noreturn]] void throwWriteError(const QString &fileName, const QString &reason)
{
    throw ProfileError(QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(fileName) + QStringLiteral(": ")
                       + reason);
}

} // namespace

ProfileFile::ProfileFile(const QString &fileName)
    : fileName_(fileName)
{
    const QFileInfo info(fileName_);
    // A missing file is no failure: the profile starts empty and save() creates it.
    if (info.exists()) {
        QFile file(fileName_);
        // Something other than a file under that name, such as a folder, counts as unreadable.
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
            readFailed_ = true;
        } else {
            const QByteArray bytes = file.readAll();
            // After a read error the bytes may be incomplete, so none of them are parsed.
            if (file.error() != QFileDevice::NoError)
                readFailed_ = true;
            else
                parse(bytes);
        }
    }
    // No line break was found to copy, so inserted lines use the platform's own.
    if (lineBreak_.isEmpty())
        lineBreak_ = NativeLineBreak.toByteArray();
}

void ProfileFile::parse(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    while (pos < size) {
        qsizetype stop = pos;
        while (stop < size && bytes[stop] != '\n' && bytes[stop] != '\r')
            ++stop;
        qsizetype next = stop;
        // Takes "\r\n" as one break, and a lone '\r' or '\n' as one too.
        if (next < size && bytes[next] == '\r')
            ++next;
        if (next < size && bytes[next] == '\n')
            ++next;
        // Every byte lands in either the content or the end, so text() gives an untouched file
        // back unchanged. "a\r\nb" becomes "a" with "\r\n" and "b" with an empty end.
        Line line{bytes.sliced(pos, stop - pos), bytes.sliced(stop, next - stop)};
        // The first break in the file is the one inserted lines will get.
        if (lineBreak_.isEmpty() && !line.end.isEmpty())
            lineBreak_ = line.end;
        lines_.push_back(std::move(line));
        pos = next;
    }
}

QByteArrayView ProfileFile::lineText(qsizetype index) const
{
    QByteArrayView text = lines_[size_t(index)].content;
    // The byte order mark would hide a '[' or a key on the first line. It is left out of the view
    // only; the stored content keeps it for saving.
    if (index == 0 && text.startsWith(Utf8Bom))
        text = text.sliced(Utf8Bom.size());
    return text;
}

qsizetype ProfileFile::findSection(const QString &section) const
{
    // The first section of that name counts; a later one of the same name is not searched.
    for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i)
        if (const auto name = sectionName(lineText(i)); name && sameName(*name, section))
            return i;
    return -1;
}

qsizetype ProfileFile::sectionEnd(qsizetype header) const
{
    // The result is one past the section's last line: the next section's index, or the number of
    // lines.
    qsizetype i = header + 1;
    while (i < qsizetype(lines_.size()) && !sectionName(lineText(i)))
        ++i;
    return i;
}

qsizetype ProfileFile::findKey(qsizetype header, const QString &key) const
{
    const qsizetype end = sectionEnd(header);
    // If a key is repeated, its first line is the one read and written.
    for (qsizetype i = header + 1; i < end; ++i)
        if (const auto line = keyLine(lineText(i)); line && sameName(line->key, key))
            return i;
    return -1;
}

std::optional<QByteArrayView> ProfileFile::storedValue(const QString &section, const QString &key) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype index = findKey(header, key);
    if (index < 0)
        return std::nullopt;
    const QByteArrayView text = lineText(index);
    // findKey() returns only lines keyLine() accepts, so its result can be used unchecked. The
    // view points into lines_ and must be used before the next write.
    return unquoted(trimBlanks(text.sliced(keyLine(text)->valueStart)));
}

QString ProfileFile::readString(const QString &section, const QString &key, const QString &fallback) const
{
    const std::optional<QByteArrayView> value = storedValue(section, key);
    // "Name=" with nothing behind it is a stored empty value and does not give the fallback.
    return value ? decode(*value) : fallback;
}

qint32 ProfileFile::readInteger(const QString &section, const QString &key, qint32 fallback) const
{
    const std::optional<QByteArrayView> value = storedValue(section, key);
    return value ? toInteger(*value).value_or(fallback) : fallback;
}

bool ProfileFile::readBool(const QString &section, const QString &key, bool fallback) const
{
    // Any number but 0 is true.
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void ProfileFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const QByteArray encoded = encodeValue(value);
    const qsizetype header = findSection(section);
    if (header < 0) {
        // An empty line sets the new section off, unless the file is empty or already ends in a
        // blank line.
        if (!lines_.empty() && !trimBlanks(lines_.back().content).isEmpty())
            insertLine(qsizetype(lines_.size()), {});
        insertLine(qsizetype(lines_.size()), '[' + section.toUtf8() + ']');
        insertLine(qsizetype(lines_.size()), key.toUtf8() + '=' + encoded);
        return;
    }

    const qsizetype index = findKey(header, key);
    if (index >= 0) {
        // A value written as it was read stays the bytes it was read as: an
        // 8-bit value stays 8-bit, its quotes stay as they were.
        const QByteArrayView text = lineText(index);
        if (decode(unquoted(trimBlanks(text.sliced(keyLine(text)->valueStart)))) == value)
            return;
        // The key keeps its spelling and the blanks around its '='.
        QByteArray &content = lines_[size_t(index)].content;
        // A key stands below its section's line, so the index is at least 1 and content is the
        // same text lineText() gave.
        qsizetype valueStart = keyLine(content)->valueStart;
        while (valueStart < content.size() && isBlank(content[valueStart]))
            ++valueStart;
        // "Timeout = 60" set to 90 keeps its first 10 bytes and becomes "Timeout = 90". Blanks
        // after the old value go; the line break is stored apart and stays.
        content = content.first(valueStart) + encoded;
        return;
    }

    // After the section's last key, before any comments or blank lines that
    // lead into the next section; in a section without keys, after the
    // comments that stand right below its name.
    qsizetype after = -1;
    const qsizetype end = sectionEnd(header);
    // Runs to the section's end without stopping, as the last key is wanted.
    for (qsizetype i = header + 1; i < end; ++i)
        if (keyLine(lineText(i)))
            after = i;
    if (after < 0) {
        after = header;
        // Stops at the first blank line; with no comments below the name, the key goes right under
        // it.
        while (after + 1 < end && !trimBlanks(lineText(after + 1)).isEmpty())
            ++after;
    }
    insertLine(after + 1, key.toUtf8() + '=' + encoded);
}

void ProfileFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    // Compared as text, not as a number: a stored 007 is rewritten when 7 is written.
    writeString(section, key, QString::number(value));
}

void ProfileFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void ProfileFile::insertLine(qsizetype index, QByteArray content)
{
    // A file's last line may lack its break; without one the new line would run on from it.
    if (index > 0 && lines_[size_t(index - 1)].end.isEmpty())
        lines_[size_t(index - 1)].end = lineBreak_;
    lines_.insert(lines_.begin() + index, Line{std::move(content), lineBreak_});
}

QByteArray ProfileFile::text() const
{
    QByteArray bytes;
    for (const Line &line : lines_)
        bytes += line.content + line.end;
    return bytes;
}

void ProfileFile::save() const
{
    if (fileName_.isEmpty())
        throwWriteError(fileName_, QStringLiteral("no file name given"));
    // What a file we could not read holds would be lost.
    if (readFailed_)
        throwWriteError(fileName_, QStringLiteral("it could not be read, so what it holds would be lost"));
    // A folder that cannot be made shows in the reason replaceFile gives.
    QDir().mkpath(QFileInfo(fileName_).absolutePath());
    // An empty reason means the file was replaced.
    if (const QString reason = replaceFile(fileName_, text()); !reason.isEmpty())
        throwWriteError(fileName_, reason);
}

} // namespace vandrel
