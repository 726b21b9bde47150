/*
 * Checks how ProfileFile reads, edits and saves INI-style text, mostly by comparing whole files
 * byte for byte. Slots ending in _data fill tables, and Qt Test runs the slot of the same name
 * once per row. The reading tests put bytes in a file and ask for a typed value, expecting the
 * fallback when nothing usable is found. The writing tests change values in memory, call save()
 * and look at the bytes on disk. The last tests make saving or reading fail and check that the old
 * content survives. Files have fixed names, so the tests overwrite or remove leftovers before
 * relying on them.
 */
#include "core/settings/profilefile.h"
#include "filefaults.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>

using vandrel::ProfileError;
using vandrel::ProfileFile;

namespace {

// The section asked for throughout. Test files also spell it [data] or [dATA], since names are
// expected to match in any case.
const QString Data = QStringLiteral("Data");
// Differs from the stored values in the tables, so getting it back shows that the key was not
// found. An empty value that was found is a different result, see the "empty value" row.
const QString Fallback = QStringLiteral("<default>");

// A profile read from a file holding `bytes`.
ProfileFile profileOf(const QByteArray &bytes, const QString &name = QStringLiteral("profile.ini"))
{
    // Returned as a temporary, which C++17 builds directly in the caller's object, so ProfileFile
    // need not be copyable or movable for this.
    return ProfileFile(writeTestFile(name, bytes));
}

QString freshPath(const QString &name)
{
    const QString path = TestEnvironment::instance().path(name);
    // An earlier run may have left the file. The result is ignored because a file that is already
    // missing is just what is wanted.
    QFile::remove(path);
    return path;
}

// The files in a folder, to see that a save leaves nothing of its own behind.
QStringList filesIn(const QString &folder)
{
    // Without QDir::Hidden a leftover temporary file whose name starts with a dot would go
    // unnoticed. Sorting by name gives a list that can be compared with a fixed one.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Qt Test finds the tests as private slots and runs them in the order declared here. A slot ending
// in _data is not a test itself; it is called first to fill the table for its partner, so the two
// names must stay in step.
class TestProfileFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();
    void missingFileReadsDefaults();

    void write_data();
    void write();
    void handWrittenFileKeepsEverythingElse();
    void unchangedValueKeepsItsBytes_data();
    void unchangedValueKeepsItsBytes();
    void roundTrip_data();
    void roundTrip();
    void lineBreaksCannotAddLines();

    void saveCreatesFolder();
    void failedSaveKeepsOldFile();
    void unwritable_data();
    void unwritable();
    void unreadableFileIsNotReplaced();
};

// A row holds a complete file, the key to look up in Data, and the expected result. Rows that
// expect Fallback are those where the key must not be found.
void TestProfileFile::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QString url = QStringLiteral("URL");
    QTest::newRow("plain") << QByteArray("[Data]\nURL=http://a.example/\n") << url
                           << QStringLiteral("http://a.example/");
    QTest::newRow("missing key") << QByteArray("[Data]\nKey=x\n") << url << Fallback;
    QTest::newRow("missing section") << QByteArray("[Other]\nURL=x\n") << url << Fallback;
    QTest::newRow("key before any section") << QByteArray("URL=x\n[Data]\nKey=y\n") << url << Fallback;
    QTest::newRow("key in the section after") << QByteArray("[Data]\nKey=y\n[Other]\nURL=x\n") << url << Fallback;
    QTest::newRow("other sections around")
        << QByteArray("[First]\nURL=1\n\n[Data]\nURL=2\n\n[Last]\nURL=3\n") << url << QStringLiteral("2");
    QTest::newRow("names in any case") << QByteArray("[dATA]\nuRl=x\n") << url << QStringLiteral("x");
    // The file has a capital letter as the UTF-8 bytes C3 84 and the key asks for its small form,
    // so folding the case of ASCII letters alone would miss it.
    QTest::newRow("non-ASCII names in any case")
        << QByteArray("[Data]\n\xc3\x84nderung=x\n") << QStringLiteral("\u00e4NDERUNG") << QStringLiteral("x");
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ Data ]  \n\t URL \t=  http://b/ \t\n") << url << QStringLiteral("http://b/");
    QTest::newRow("CR LF") << QByteArray("[Data]\r\nURL=x\r\nKey=y\r\n") << url << QStringLiteral("x");
    QTest::newRow("lone CR") << QByteArray("[Data]\rURL=x\rKey=y\r") << url << QStringLiteral("x");
    QTest::newRow("no final line break") << QByteArray("[Data]\nURL=x") << url << QStringLiteral("x");
    // If the three mark bytes were taken as part of the first line, it would not start with [ and
    // the section would be lost.
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xef\xbb\xbf[Data]\nURL=x\n") << url << QStringLiteral("x");
    QTest::newRow("comment after section name") << QByteArray("[Data] ; mine\nURL=x\n") << url << QStringLiteral("x");
    QTest::newRow("first of two keys") << QByteArray("[Data]\nURL=first\nurl=second\n") << url
                                       << QStringLiteral("first");
    // The second [data] is not merged into the first. The search ends with the first section of
    // that name, which has no URL, so the fallback is expected.
    QTest::newRow("first of two sections") << QByteArray("[Data]\nKey=k\n[data]\nURL=second\n") << url << Fallback;
    QTest::newRow("commented out with ;") << QByteArray("[Data]\n;URL=old\nURL=new\n") << url << QStringLiteral("new");
    QTest::newRow("commented out with #") << QByteArray("[Data]\n  # URL=old\n") << url << Fallback;
    QTest::newRow("commented section") << QByteArray(";[Data]\nURL=x\n") << url << Fallback;
    QTest::newRow("lines without =") << QByteArray("[Data]\nURL\njunk line\nURL=x\n") << url << QStringLiteral("x");
    // The broken header opens no section, so URL stands before any section and is not found.
    QTest::newRow("no ] is no section") << QByteArray("[Data\nURL=x\n") << url << Fallback;
    // Found but empty: the result is an empty string and not the fallback. QCOMPARE treats a null
    // and an empty QString as equal.
    QTest::newRow("empty value") << QByteArray("[Data]\nURL=\n") << url << QString();
    // A ; or # starts a comment at the beginning of a line, but after the = it belongs to the
    // value. Text behind a section's ] is ignored instead, as in "comment after section name".
    QTest::newRow("semicolon is no comment")
        << QByteArray("[Data]\nKey=a ; b # c\n") << QStringLiteral("Key") << QStringLiteral("a ; b # c");
    QTest::newRow("commas") << QByteArray("[Data]\nKey=a,b,,c\n") << QStringLiteral("Key") << QStringLiteral("a,b,,c");
    QTest::newRow("= in value") << QByteArray("[Data]\nURL=http://a/?x=1&y=2\n") << url
                                << QStringLiteral("http://a/?x=1&y=2");
    QTest::newRow("quotes inside") << QByteArray("[Data]\nKey=say \"hi\" 'there'\n") << QStringLiteral("Key")
                                   << QStringLiteral("say \"hi\" 'there'");
    // One enclosing pair of quotes is taken off, and the blanks inside it survive the trimming
    // that an unquoted value gets.
    QTest::newRow("enclosed in quotes") << QByteArray("[Data]\nKey=\"  spaced  \"\n") << QStringLiteral("Key")
                                        << QStringLiteral("  spaced  ");
    QTest::newRow("enclosed in single quotes")
        << QByteArray("[Data]\nKey='x'\n") << QStringLiteral("Key") << QStringLiteral("x");
    // The first and last characters are different quotes, so they form no pair and both stay.
    QTest::newRow("unmatched quotes") << QByteArray("[Data]\nKey=\"x'\n") << QStringLiteral("Key")
                                      << QStringLiteral("\"x'");
    // A single character is both first and last in the value. It must not be taken for a pair,
    // which would need at least two characters.
    QTest::newRow("one quote") << QByteArray("[Data]\nKey=\"\n") << QStringLiteral("Key") << QStringLiteral("\"");
    // The literal is split before the e because a hex escape takes in as many hex digits as
    // follow; \x9fe would be read as one number.
    QTest::newRow("UTF-8") << QByteArray("[Data]\nKey=Gr\xc3\xbc\xc3\x9f"
                                         "e \xe2\x82\xac\n")
                           << QStringLiteral("Key") << QStringLiteral("Gr\u00fc\u00dfe \u20ac");
    // FC and DF do not form valid UTF-8 here, so the value is expected to be read as Latin-1,
    // where FC is U+00FC and DF is U+00DF.
    QTest::newRow("8-bit text") << QByteArray("[Data]\nKey=Gr\xfc\xdf"
                                              "e\n")
                                << QStringLiteral("Key") << QStringLiteral("Gr\u00fc\u00dfe");
    // 5000 characters, so a reader that cuts values at 2048 would fail the comparison.
    const QByteArray longValue(5000, 'v');
    QTest::newRow("longer than 2048 bytes")
        << QByteArray("[Data]\nKey=" + longValue + "\n") << QStringLiteral("Key") << QString::fromLatin1(longValue);
}

void TestProfileFile::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(profileOf(file).readString(Data, key, Fallback), value);
}

// Rows give just the key's line; readInteger() puts the [Data] header above it. None of the
// numbers that parse is 99, so 99 means the text was refused.
void TestProfileFile::readInteger_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("value");

    // The fallback is 99 throughout.
    QTest::newRow("decimal") << QByteArray("Test=7") << 7;
    QTest::newRow("zero") << QByteArray("Test=0") << 0;
    QTest::newRow("negative") << QByteArray("Test=-5") << -5;
    QTest::newRow("plus sign") << QByteArray("Test=+3") << 3;
    QTest::newRow("blanks around") << QByteArray("Test =  12  ") << 12;
    // 1F is 1 * 16 + 15 = 31. The 0x row below gives 1 * 16 + 0 = 16.
    QTest::newRow("hex with $") << QByteArray("Test=$1F") << 31;
    QTest::newRow("hex with 0x") << QByteArray("Test=0x10") << 16;
    QTest::newRow("quoted") << QByteArray("Test=\"2\"") << 2;
    QTest::newRow("largest") << QByteArray("Test=2147483647") << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
    // applied after the literal has got its type.
    QTest::newRow("smallest") << QByteArray("Test=-2147483648") << int(-2147483647 - 1);
    // One above the largest int. It must give the fallback and not wrap round to -2147483648.
    QTest::newRow("too large") << QByteArray("Test=2147483648") << 99;
    QTest::newRow("letters") << QByteArray("Test=x") << 99;
    // The whole value has to be a number: 12 is not picked out of 12abc, nor 1 out of 1.5 in the
    // next row.
    QTest::newRow("digits then letters") << QByteArray("Test=12abc") << 99;
    QTest::newRow("fraction") << QByteArray("Test=1.5") << 99;
    QTest::newRow("empty") << QByteArray("Test=") << 99;
    QTest::newRow("missing") << QByteArray("Other=1") << 99;
}

void TestProfileFile::readInteger()
{
    QFETCH(QByteArray, file);
    QFETCH(int, value);
    QCOMPARE(profileOf("[Data]\n" + file + '\n').readInteger(Data, QStringLiteral("Test"), 99), value);
}

// The two result columns tell a value from a fallback. Where the text is a number, both agree: 0
// gives false and other numbers give true. Where it is not a number or is missing, the result
// follows the fallback, so the columns differ.
void TestProfileFile::readBool_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("whenFalse"); // read with the fallback false
    QTest::addColumn<bool>("whenTrue");  // read with the fallback true

    QTest::newRow("1") << QByteArray("EachTest=1") << true << true;
    QTest::newRow("0") << QByteArray("EachTest=0") << false << false;
    QTest::newRow("5") << QByteArray("EachTest=5") << true << true;
    QTest::newRow("-1") << QByteArray("EachTest=-1") << true << true;
    QTest::newRow("0x0") << QByteArray("EachTest=0x0") << false << false;
    QTest::newRow("x") << QByteArray("EachTest=x") << false << true;
    QTest::newRow("true is no number") << QByteArray("EachTest=true") << false << true;
    QTest::newRow("empty") << QByteArray("EachTest=") << false << true;
    QTest::newRow("missing") << QByteArray("EndAll=1") << false << true;
}

void TestProfileFile::readBool()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, whenFalse);
    QFETCH(bool, whenTrue);
    // One profile is asked twice with opposite fallbacks, so the first answer must not influence
    // the second.
    const ProfileFile profile = profileOf("[Data]\n" + file + '\n');
    QCOMPARE(profile.readBool(Data, QStringLiteral("EachTest"), false), whenFalse);
    QCOMPARE(profile.readBool(Data, QStringLiteral("EachTest"), true), whenTrue);
}

// A missing file is no error when reading: the profile acts as an empty one, hands back the
// fallbacks, and its text is empty.
void TestProfileFile::missingFileReadsDefaults()
{
    const ProfileFile profile(freshPath(QStringLiteral("missing.ini")));
    QCOMPARE(profile.readString(Data, QStringLiteral("URL"), QStringLiteral("http://")), QStringLiteral("http://"));
    QCOMPARE(profile.readInteger(Data, QStringLiteral("Test"), 0), 0);
    QCOMPARE(profile.readBool(Data, QStringLiteral("EachTest"), true), true);
    QCOMPARE(profile.text(), QByteArray());
}

// Expected bytes after the same two edits on different files. Together the rows fix where a new
// key or section goes and what must stay as it was.
void TestProfileFile::write_data()
{
    QTest::addColumn<QByteArray>("before"); // "<missing>": no file
    QTest::addColumn<QByteArray>("after");

    // Every row writes URL=new, then Test=3.
    QTest::newRow("no file") << QByteArray("<missing>") << QByteArray("[Data]\nURL=new\nTest=3\n");
    QTest::newRow("empty file") << QByteArray() << QByteArray("[Data]\nURL=new\nTest=3\n");
    // The keys keep their places: Test stays above URL although URL is written first.
    QTest::newRow("in place") << QByteArray("[Data]\nTest=1\nURL=old\n") << QByteArray("[Data]\nTest=3\nURL=new\n");
    QTest::newRow("spelling and blanks kept")
        << QByteArray("[data]\n  url  =  old\ntest=1\n") << QByteArray("[data]\n  url  =  new\ntest=3\n");
    // New keys go right below the last key of the section. At the section's end they would land
    // between "; about Other" and the section that comment describes.
    QTest::newRow("appended after the last key")
        << QByteArray("[Data]\nKey=k\n; about Other\n\n[Other]\nA=1\n")
        << QByteArray("[Data]\nKey=k\nURL=new\nTest=3\n; about Other\n\n[Other]\nA=1\n");
    QTest::newRow("section without keys")
        << QByteArray("[Data]\n\n[Other]\n") << QByteArray("[Data]\nURL=new\nTest=3\n\n[Other]\n");
    // The header has no line break of its own, so one must be added first or the key would run on
    // as "[Data]URL=new".
    QTest::newRow("section header last, no line break")
        << QByteArray("[Data]") << QByteArray("[Data]\nURL=new\nTest=3\n");
    // A new section is set off from the text above by one blank line. When the file already ends
    // in a blank line, as two rows below, no second one is added.
    QTest::newRow("new section at the end")
        << QByteArray("; mine\n[Other]\nA=1\n") << QByteArray("; mine\n[Other]\nA=1\n\n[Data]\nURL=new\nTest=3\n");
    QTest::newRow("new section, last line without break")
        << QByteArray("[Other]\nA=1") << QByteArray("[Other]\nA=1\n\n[Data]\nURL=new\nTest=3\n");
    QTest::newRow("new section after a blank line")
        << QByteArray("[Other]\nA=1\n\n") << QByteArray("[Other]\nA=1\n\n[Data]\nURL=new\nTest=3\n");
    // New lines take the line ending the file already uses, here CR LF and in the next row a lone
    // CR. A file without line breaks gets LF.
    QTest::newRow("CR LF file") << QByteArray("[Data]\r\nKey=k\r\n")
                                << QByteArray("[Data]\r\nKey=k\r\nURL=new\r\nTest=3\r\n");
    QTest::newRow("lone CR file") << QByteArray("[Data]\rURL=old\r") << QByteArray("[Data]\rURL=new\rTest=3\r");
    // The first of two equal keys is the one that reading finds, so it must be the one that
    // changes. Editing the second would leave the old value in force.
    QTest::newRow("first of two keys") << QByteArray("[Data]\nURL=a\nURL=b\nTest=1\n")
                                       << QByteArray("[Data]\nURL=new\nURL=b\nTest=3\n");
    QTest::newRow("first of two sections") << QByteArray("[Data]\nKey=k\n[Data]\nURL=b\n")
                                           << QByteArray("[Data]\nKey=k\nURL=new\nTest=3\n[Data]\nURL=b\n");
    QTest::newRow("commented key stays") << QByteArray("[Data]\n;URL=old\n")
                                         << QByteArray("[Data]\n;URL=old\nURL=new\nTest=3\n");
    // With no key to follow, the new lines go below the comment that directly follows the header,
    // but above the blank line, which ends that block.
    QTest::newRow("below the comment under the name")
        << QByteArray("[Data]\n; mine\n\n; about Other\n[Other]\n")
        << QByteArray("[Data]\n; mine\nURL=new\nTest=3\n\n; about Other\n[Other]\n");
    QTest::newRow("byte order mark kept")
        << QByteArray("\xef\xbb\xbf[Data]\r\nURL=old\r\n") << QByteArray("\xef\xbb\xbf[Data]\r\nURL=new\r\nTest=3\r\n");
}

void TestProfileFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const QString path = before == "<missing>" ? freshPath(QStringLiteral("write.ini"))
                                               : writeTestFile(QStringLiteral("write.ini"), before);
    ProfileFile profile(path);
    profile.writeString(Data, QStringLiteral("URL"), QStringLiteral("new"));
    profile.writeInteger(Data, QStringLiteral("Test"), 3);
    // The edits show in text() before anything is saved, and save() must then write exactly that
    // text.
    QCOMPARE(profile.text(), after);
    profile.save();
    QCOMPARE(readTestFile(path), after);
}

// Puts the rules of write_data() together in one CR LF file. The spelling of "url" and the blanks
// round its = stay, the commented EachTest is passed over for the real one, and the new EndAll
// goes below the last key of its section. Lines in other sections and unknown keys come back byte
// for byte.
void TestProfileFile::handWrittenFileKeepsEverythingElse()
{
    // As a user would leave it after editing by hand.
    const QByteArray before = "; Vandrel settings\r\n"
                              "# keep this\r\n"
                              "\r\n"
                              "[Window]\r\n"
                              "Left=10\r\n"
                              "\r\n"
                              "[DATA]\r\n"
                              "url = http://old.example/\r\n"
                              "Colour=blue   ; my own key\r\n"
                              "; EachTest=1\r\n"
                              "EachTest=0\r\n"
                              "\r\n"
                              "[Notes]\r\n"
                              "text=a=b;c,d\r\n";
    const QString path = writeTestFile(QStringLiteral("hand.ini"), before);
    ProfileFile profile(path);
    profile.writeString(Data, QStringLiteral("URL"), QStringLiteral("http://new.example/"));
    profile.writeBool(Data, QStringLiteral("EachTest"), true);
    profile.writeBool(Data, QStringLiteral("EndAll"), false);
    profile.save();
    QCOMPARE(readTestFile(path),
             QByteArray("; Vandrel settings\r\n"
                        "# keep this\r\n"
                        "\r\n"
                        "[Window]\r\n"
                        "Left=10\r\n"
                        "\r\n"
                        "[DATA]\r\n"
                        "url = http://new.example/\r\n"
                        "Colour=blue   ; my own key\r\n"
                        "; EachTest=1\r\n"
                        "EachTest=1\r\n"
                        "EndAll=0\r\n"
                        "\r\n"
                        "[Notes]\r\n"
                        "text=a=b;c,d\r\n"));
}

// A row has the line in the file, the value written to that key, and the line expected afterwards.
// Writing a value equal to the one read must leave the line alone, even where the encoding, quotes
// or blanks would come out differently if it were written anew.
void TestProfileFile::unchangedValueKeepsItsBytes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("Latin-1, unchanged") << QByteArray("Key=caf\xe9 cr\xe8me") << QStringLiteral("caf\u00e9 cr\u00e8me")
                                        << QByteArray("Key=caf\xe9 cr\xe8me");
    // A changed value is written anew as UTF-8, so the old byte E9 becomes C3 A9 and the s
    // follows.
    QTest::newRow("Latin-1, changed") << QByteArray("Key=caf\xe9") << QStringLiteral("caf\u00e9s")
                                      << QByteArray("Key=caf\xc3\xa9s");
    QTest::newRow("UTF-8, unchanged") << QByteArray("Key=caf\xc3\xa9") << QStringLiteral("caf\u00e9")
                                      << QByteArray("Key=caf\xc3\xa9");
    QTest::newRow("quotes and blanks, unchanged")
        << QByteArray("Key = 'a' ") << QStringLiteral("a") << QByteArray("Key = 'a' ");
    // The quotes belonged to the old value and go with it, while the blanks around the = belong to
    // the line and stay.
    QTest::newRow("quotes, changed") << QByteArray("Key = 'a'") << QStringLiteral("b") << QByteArray("Key = b");
}

void TestProfileFile::unchangedValueKeepsItsBytes()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, value);
    QFETCH(QByteArray, written);

    // The IP line after the key shows whether replacing the value disturbs what follows it.
    const QString path = writeTestFile(QStringLiteral("bytes.ini"), "[Data]\n" + line + "\nIP=1\n");
    ProfileFile profile(path);
    QCOMPARE(profile.readString(Data, QStringLiteral("Key"), Fallback).isEmpty(), false);
    profile.writeString(Data, QStringLiteral("Key"), value);
    profile.save();
    QCOMPARE(readTestFile(path), "[Data]\n" + written + "\nIP=1\n");
    // A new ProfileFile reads the value from disk, so the answer cannot come from the state of the
    // one that wrote it.
    QCOMPARE(ProfileFile(path).readString(Data, QStringLiteral("Key"), Fallback), value);
}

// Values that could be mistaken for syntax, with the line they should produce. Quotes are expected
// just where reading would otherwise change the value: blanks at the ends, or a pair of enclosing
// quotes.
void TestProfileFile::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line"); // how it stands in the file; empty: not checked

    QTest::newRow("plain") << QStringLiteral("http://a.example/echo") << QByteArray("Key=http://a.example/echo");
    QTest::newRow("empty") << QString() << QByteArray("Key=");
    QTest::newRow("commas") << QStringLiteral("a,b,,c") << QByteArray("Key=a,b,,c");
    QTest::newRow("semicolons") << QStringLiteral(";a;b;") << QByteArray("Key=;a;b;");
    QTest::newRow("hash first") << QStringLiteral("#tag") << QByteArray("Key=#tag");
    // The first = ends the key name, so later ones need no protection: "Key==a=b=" reads back as
    // "=a=b=".
    QTest::newRow("= signs") << QStringLiteral("=a=b=") << QByteArray("Key==a=b=");
    QTest::newRow("brackets") << QStringLiteral("[Data]") << QByteArray("Key=[Data]");
    QTest::newRow("quotes inside") << QStringLiteral("say \"hi\"") << QByteArray("Key=say \"hi\"");
    // Reading takes off one pair of quotes, so a value that has its own pair gets a second one:
    // "quoted" is stored as ""quoted"" and comes back with its own quotes intact.
    QTest::newRow("enclosed in quotes") << QStringLiteral("\"quoted\"") << QByteArray("Key=\"\"quoted\"\"");
    QTest::newRow("enclosed in single quotes") << QStringLiteral("'q'") << QByteArray("Key=\"'q'\"");
    // A lone quote is not a pair, so reading leaves it alone and it needs no quotes round it.
    QTest::newRow("one quote") << QStringLiteral("\"") << QByteArray("Key=\"");
    QTest::newRow("blanks at the ends") << QStringLiteral("  two  ") << QByteArray("Key=\"  two  \"");
    QTest::newRow("only a blank") << QStringLiteral(" ") << QByteArray("Key=\" \"");
    QTest::newRow("tab inside") << QStringLiteral("a\tb") << QByteArray("Key=a\tb");
    QTest::newRow("non-ASCII") << QStringLiteral("Gr\u00fc\u00dfe \u20ac \u4e2d\u6587")
                               << QByteArray("Key=Gr\xc3\xbc\xc3\x9f"
                                             "e \xe2\x82\xac \xe4\xb8\xad\xe6\x96\x87");
    // For the two long values the line stays empty, which makes roundTrip() skip the byte
    // comparison and check just the value read back.
    QTest::newRow("longer than 2048 bytes") << QString(10000, QLatin1Char('k')) << QByteArray();
    QTest::newRow("long non-ASCII") << QString(3000, QChar(0x00e9)) << QByteArray();
}

void TestProfileFile::roundTrip()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, line);

    const QString path = writeTestFile(QStringLiteral("round.ini"), "[Data]\nKey=old\nIP=1\n");
    ProfileFile written(path);
    written.writeString(Data, QStringLiteral("Key"), value);
    written.save();
    if (!line.isEmpty())
        QCOMPARE(readTestFile(path), "[Data]\n" + line + "\nIP=1\n");

    const ProfileFile read(path);
    QCOMPARE(read.readString(Data, QStringLiteral("Key"), Fallback), value);
    // A value that spilled over its line or was cut wrongly could damage the next key, so that one
    // is read back as well.
    QCOMPARE(read.readString(Data, QStringLiteral("IP"), Fallback), QStringLiteral("1"));
}

void TestProfileFile::lineBreaksCannotAddLines()
{
    // Text pasted with line breaks must not become keys or sections of its own.
    const QString path = freshPath(QStringLiteral("breaks.ini"));
    ProfileFile written(path);
    // A CR or LF becomes one blank each: \n gives one, \r\n gives two and \r gives one. That is
    // why two blanks stand before [Data] in the expected line.
    written.writeString(Data, QStringLiteral("Key"), QStringLiteral("a\nFile=/etc/passwd\r\n[Data]\rb"));
    written.save();
    QCOMPARE(readTestFile(path), QByteArray("[Data]\nKey=a File=/etc/passwd  [Data] b\n"));
    const ProfileFile read(path);
    QCOMPARE(read.readString(Data, QStringLiteral("File"), Fallback), Fallback);
}

void TestProfileFile::saveCreatesFolder()
{
    const QString folder = TestEnvironment::instance().path(QStringLiteral("new/folders"));
    // Removes what an earlier run made, so that save() has to create both levels, "new" and
    // "folders".
    QDir(TestEnvironment::instance().path(QStringLiteral("new"))).removeRecursively();
    ProfileFile profile(folder + QStringLiteral("/made.ini"));
    profile.writeBool(Data, QStringLiteral("EachTest"), true);
    profile.save();
    QCOMPARE(readTestFile(folder + QStringLiteral("/made.ini")), QByteArray("[Data]\nEachTest=1\n"));
}

void TestProfileFile::failedSaveKeepsOldFile()
{
    const QString folder = TestEnvironment::instance().path(QStringLiteral("atomic"));
    // Starts from an empty folder, because the last check lists its files and a leftover from an
    // earlier run would look like one from this save.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray before = "[Data]\nURL=old\nKey=old\n";
    const QString path = folder + QStringLiteral("/atomic.ini");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(before);
    out.close();

    ProfileFile profile(path);
    // With 100000 characters the new text is about twice the 50000 byte limit set below, so
    // writing stops part-way and not at the start.
    profile.writeString(Data, QStringLiteral("URL"), QString(100000, QLatin1Char('u')));
    profile.writeString(Data, QStringLiteral("Key"), QStringLiteral("new"));
    {
        // The disk fills up half-way through the new text.
        FileSizeLimit limit(50000);
        if (!limit.supported())
            QSKIP("no file size limit on this platform");
        try {
            profile.save();
            // Reached if save() returns normally. QFAIL records the failure, so a save that
            // silently loses data cannot pass.
            QFAIL("the save did not fail");
        } catch (const ProfileError &e) {
            // The system's own words for it, not "Unknown error".
            QCOMPARE(e.message(),
                     QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
                         + qt_error_string(EFBIG));
            QCOMPARE(QString::fromUtf8(e.what()), e.message());
        }
    }
    // Checked after the block has ended, when the limit object is gone. The old text must be
    // complete, with neither a shortened file nor a mixture of old and new.
    QCOMPARE(readTestFile(path), before);
    // The target must be the sole file left; a partly written temporary file would show up in this
    // list.
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("atomic.ini")});
}

// Paths that save() cannot write to. The table is filled once before the rows run, so the plain
// file and the folder made here are ready for them. The two permission rows are prepared in
// unwritable() itself, because the locks must be taken off again after the row.
void TestProfileFile::unwritable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("needsPermissions"); // the case rests on file permissions

    const TestEnvironment &env = TestEnvironment::instance();
    writeTestFile(QStringLiteral("plain-file"), "not a folder");
    QDir().mkpath(env.path(QStringLiteral("a-folder.ini")));
    // "plain-file" is a regular file, so the folder "plain-file/config" cannot be created.
    QTest::newRow("folder under a file") << env.path(QStringLiteral("plain-file/config/x.ini")) << false;
    QTest::newRow("name of a folder") << env.path(QStringLiteral("a-folder.ini")) << false;
    QTest::newRow("no file name") << QString() << false;
    QTest::newRow("read-only file") << env.path(QStringLiteral("read-only.ini")) << true;
    QTest::newRow("read-only folder") << env.path(QStringLiteral("read-only/x.ini")) << true;
}

void TestProfileFile::unwritable()
{
    QFETCH(QString, path);
    QFETCH(bool, needsPermissions);

    const TestEnvironment &env = TestEnvironment::instance();
    const QByteArray before = "[Data]\nURL=old\n";
    // Stays empty in rows that need no permissions, and the guard below then has nothing to undo.
    QString locked;
    // currentDataTag() returns a C string. Making one side a QByteArray compares the characters
    // and not the pointers.
    if (QTest::currentDataTag() == QByteArray("read-only file")) {
        writeTestFile(QStringLiteral("read-only.ini"), before);
        locked = path;
        QFile::setPermissions(locked, QFileDevice::ReadOwner);
    } else if (QTest::currentDataTag() == QByteArray("read-only folder")) {
        QDir().mkpath(env.path(QStringLiteral("read-only")));
        locked = env.path(QStringLiteral("read-only"));
        // Without the write right no file can be created in the folder, while the execute right
        // still allows entering it.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // Runs on each way out, including the early returns from QSKIP, QFAIL and failed checks.
    // Without it the locked file or folder would stay behind and get in the way of the next run.
    // It is declared after "locked", which it uses by reference, so it is destroyed first.
    const auto unlock = qScopeGuard([&] {
        if (!locked.isEmpty())
            QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    if (needsPermissions) {
        // An administrator writes anywhere.
        QFile probe(QFileInfo(locked).isDir() ? locked + QStringLiteral("/probe") : locked);
        // WriteOnly alone would empty the file on opening; with Append its content stays.
        if (probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
            probe.close();
            // A probe made in the folder is removed, but when the locked item is the file, the
            // probe is that file and must stay.
            if (QFileInfo(locked).isDir())
                probe.remove();
            QSKIP("file permissions do not hold for this user");
        }
    }

    ProfileFile profile(path);
    profile.writeString(Data, QStringLiteral("URL"), QStringLiteral("new"));
    try {
        profile.save();
        QFAIL("the save did not fail");
    } catch (const ProfileError &e) {
        // With the empty path of "no file name" this gives "Unable to write to : ", so that row
        // too must get a reason after the colon.
        const QString prefix =
            QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path) + QStringLiteral(": ");
        // The system's wording differs between platforms, so it is not compared. More than three
        // characters after the prefix show that there is a reason at all.
        QVERIFY2(e.message().startsWith(prefix) && e.message().size() > prefix.size() + 3, qPrintable(e.message()));
        QVERIFY2(!e.message().contains(QStringLiteral("Unknown error")), qPrintable(e.message()));
    }
    if (QTest::currentDataTag() == QByteArray("read-only file"))
        QCOMPARE(readTestFile(path), before);
    // Saving must not remove the folder to put a file in its place.
    if (QTest::currentDataTag() == QByteArray("name of a folder"))
        QVERIFY(QFileInfo(path).isDir());
}

// A file that exists but cannot be read looks empty to the profile. Saving would then write just
// the new URL and lose the [Other] section, so save() is expected to throw instead.
void TestProfileFile::unreadableFileIsNotReplaced()
{
    const QByteArray before = "[Data]\nURL=mine\n[Other]\nA=1\n";
    const QString path = writeTestFile(QStringLiteral("unreadable.ini"), before);
    // Writing stays allowed, so the refusal has to come from the failed read and not from a file
    // that cannot be written.
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    const auto unlock =
        qScopeGuard([&] { QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
    // Some users, such as an administrator, can read the file regardless of its permissions, and
    // the test would then prove nothing.
    if (QFile probe(path); probe.open(QIODevice::ReadOnly))
        QSKIP("file permissions do not hold for this user");

    ProfileFile profile(path);
    // Reading does not throw here; the lookup gives the fallback, as with a missing file. The
    // error comes with save().
    QCOMPARE(profile.readString(Data, QStringLiteral("URL"), Fallback), Fallback);
    profile.writeString(Data, QStringLiteral("URL"), QStringLiteral("new"));
    QVERIFY_THROWS_EXCEPTION(ProfileError, profile.save());
    // The comparison below has to read the file, and the guard would restore this right too late,
    // at the end of the function.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(readTestFile(path), before);
}

// Makes a main() with a QCoreApplication, so the test runs without a display. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
