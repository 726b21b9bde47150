#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace vandrel {

// A profile file that could not be written. what() holds the same text as
// message(), in UTF-8.
class ProfileError : public std::runtime_error
{
public:
    explicit ProfileError(const QString &message);
    const QString &message() const { return message_; }

private:
    QString message_;
};

// An INI file as a user may have written it by hand, read once and written
// back as a whole. Every line is kept as it was, byte for byte, with its own
// line break; a write changes only the one line that holds the key, or adds
// one, so comments, blank lines, other sections, unknown keys and the order of
// lines survive.
//
// The rules:
// - "[name]" opens a section; keys before the first section belong to none.
// - A line whose first non-blank character is ';' or '#' is a comment. There
//   are no comments at the end of a line: "a=b ; c" holds "b ; c".
// - "key=value": the key runs to the first '='; blanks around keys, section
//   names and values do not count. Section and key names match without regard
//   to case. Where a section or a key appears twice, the first one counts.
// - A value enclosed in a pair of the same quotes, '"' or '\'', is read
//   without them. The writer adds such a pair where the value itself would
//   otherwise lose something on reading (blanks at its ends, enclosing
//   quotes), so every value comes back as it was written.
// - Values are UTF-8 text; a value that is not valid UTF-8 is read as
//   Latin-1. There is no limit on a value's length. Writing a key the text
//   it already holds leaves its line as it is, so an 8-bit value read as
//   Latin-1 goes back as the bytes it was read as.
// - A line ends at CR LF, a lone LF or a lone CR. Lines added take the file's
//   first line break.
class ProfileFile
{
public:
    // Reads the file now. A missing file is an empty profile. A file that
    // exists and cannot be read is an empty profile as well, and save()
    // refuses to replace it: what it holds would be lost.
    explicit ProfileFile(const QString &fileName);

    const QString &fileName() const { return fileName_; }

    // The value, or `fallback` when the section or key is missing. A key
    // that is present with nothing after the '=' gives empty text.
    QString readString(const QString &section, const QString &key, const QString &fallback) const;
    // The value read as an integer (see toInteger), or `fallback` when it is
    // missing or not a number.
    qint32 readInteger(const QString &section, const QString &key, qint32 fallback) const;
    // True when the value reads as an integer other than 0; `fallback` when it
    // is missing or not a number.
    bool readBool(const QString &section, const QString &key, bool fallback) const;

    // Sets the value in the profile held in memory: on the key's own line
    // when it is there, else on a new line after the section's last key, else
    // in a new section at the end. A value cannot span lines: each line break
    // in it is written as a blank.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, qint32 value);
    // Written as "1" or "0".
    void writeBool(const QString &section, const QString &key, bool value);

    // The whole file as save() writes it.
    QByteArray text() const;

    // Replaces the file with text() in one step (see replaceFile), so a
    // failed or interrupted save leaves the old file as it was. Creates the
    // file's folder when it is missing. Throws ProfileError "Unable to write
    // to " + the path + ": " + the reason ("No space left on device").
    void save() const;

private:
    struct Line
    {
        QByteArray content;
        QByteArray end; // the line break, empty on a last line without one
    };

    void parse(const QByteArray &bytes);
    QByteArrayView lineText(qsizetype index) const;
    qsizetype findSection(const QString &section) const;
    qsizetype sectionEnd(qsizetype header) const;
    qsizetype findKey(qsizetype header, const QString &key) const;
    // The key's value without blanks and enclosing quotes; nothing when the
    // section or the key is missing.
    std::optional<QByteArrayView> storedValue(const QString &section, const QString &key) const;
    void insertLine(qsizetype index, QByteArray content);

    QString fileName_;
    std::vector<Line> lines_;
    QByteArray lineBreak_;
    bool readFailed_ = false;
};

} // namespace vandrel
