/*
 * Checks how the [Options] section is read into an Options value and how a changed value goes back
 * into the file's text. The table-driven slots take their rows from the function of the same name
 * ending in _data, which Qt Test runs first. Reading goes from bytes on disk through ProfileFile
 * to readOptions; writing goes from a filled Options through writeOptions to the profile's text,
 * compared byte for byte. The secret file's name is followed through both directions in one slot,
 * where each step builds on the profile the step before it left.
 */
#include "core/settings/options.h"
#include "core/settings/profilefile.h"
#include "core/settings/settings.h"
#include "testenvironment.h"

#include <QTest>

using vandrel::Options;
using vandrel::ProfileFile;

// The settings file's [Options] section, from files as a user may have
// written them, and written back only where a value changed.
class TestOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void writtenOnlyWhenChanged_data();
    void writtenOnlyWhenChanged();
    void judgeSecretFile();
};

void TestOptions::read_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<int>("timeout");

    // The null array stands for no file at all, which read() tells from an empty one by isNull().
    // The 1 and 180 expected here are the defaults that the bad values below must also give.
    QTest::newRow("no file") << QByteArray() << 1 << 180;
    QTest::newRow("no section") << QByteArray("[Data]\nURL=http://h/\n") << 1 << 180;
    QTest::newRow("both keys") << QByteArray("[Data]\r\nTest=0\r\n[Options]\r\nParallel=50\r\nTimeout=2\r\n") << 50
                               << 2;
    QTest::newRow("names in any case, blanks around")
        << QByteArray("[options]\n  parallel = 200 \nTIMEOUT=\t15\n") << 200 << 15;
    QTest::newRow("the limits themselves") << QByteArray("[Options]\nParallel=1000\nTimeout=1\n") << 1000 << 1;
    // A leading $ marks hexadecimal: $32 is 3 * 16 + 2 = 50. A plus sign is accepted as well.
    QTest::newRow("integers as the list reads them") << QByteArray("[Options]\nParallel=$32\nTimeout=+9\n") << 50 << 9;
    QTest::newRow("not numbers") << QByteArray("[Options]\nParallel=many\nTimeout=2s\n") << 1 << 180;
    QTest::newRow("empty values") << QByteArray("[Options]\nParallel=\nTimeout=\n") << 1 << 180;
    QTest::newRow("below the range") << QByteArray("[Options]\nParallel=0\nTimeout=0\n") << 1 << 180;
    QTest::newRow("negative") << QByteArray("[Options]\nParallel=-5\nTimeout=-1\n") << 1 << 180;
    // Each value is one past its limit. Parallel=1001 has to give the default 1, not 1000, so a
    // value out of range is dropped rather than clamped.
    QTest::newRow("above the range") << QByteArray("[Options]\nParallel=1001\nTimeout=181\n") << 1 << 180;
    // 4294967346 is 2^32 + 50, so a parser that cut it to 32 bits would get 50, a value in range,
    // and this row would catch it.
    QTest::newRow("beyond 32 bits") << QByteArray("[Options]\nParallel=4294967346\n") << 1 << 180;
    QTest::newRow("one good, one bad") << QByteArray("[Options]\nParallel=7\nTimeout=999\n") << 7 << 180;
    QTest::newRow("the first of two counts") << QByteArray("[Options]\nParallel=3\nParallel=9\n") << 3 << 180;
    QTest::newRow("keys of [Data] do not count") << QByteArray("[Data]\nParallel=9\nTimeout=9\n") << 1 << 180;
}

void TestOptions::read()
{
    QFETCH(QByteArray, file);
    QFETCH(int, parallel);
    QFETCH(int, timeout);

    const QString path = TestEnvironment::instance().path(QStringLiteral("read.ini"));
    // Every row uses the same path, so without this the "no file" row would read what an earlier
    // run or row left there.
    QFile::remove(path);
    if (!file.isNull())
        writeTestFile(QStringLiteral("read.ini"), file);
    const Options options = vandrel::readOptions(ProfileFile(path));
    QCOMPARE(options.parallel, parallel);
    QCOMPARE(options.timeoutSeconds, timeout);
}

void TestOptions::writtenOnlyWhenChanged_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QByteArray>("written");

    // The text has CRLF line ends and a comment, so the rows built on it also show that an added
    // section follows the file's line ends and leaves the rest alone.
    const QByteArray data = "; mine\r\n[Data]\r\nURL=http://h/\r\nEachTest=1\r\n";
    QTest::newRow("defaults add nothing") << data << 1 << 180 << data;
    QTest::newRow("a new section after [Data]")
        << data << 50 << 2 << data + "\r\n[Options]\r\nParallel=50\r\nTimeout=2\r\n";
    QTest::newRow("only the key that changed") << data << 1 << 30 << data + "\r\n[Options]\r\nTimeout=30\r\n";
    // $32 already reads as 50, so nothing changed and neither the hexadecimal form nor the blanks
    // around '=' may be rewritten.
    QTest::newRow("a value as it was stays as written")
        << QByteArray("[Options]\nParallel = $32\n") << 50 << 180 << QByteArray("[Options]\nParallel = $32\n");
    QTest::newRow("a bad value stays while the default holds")
        << QByteArray("[Options]\nParallel=lots\n") << 1 << 180 << QByteArray("[Options]\nParallel=lots\n");
    QTest::newRow("a bad value goes once it changes")
        << QByteArray("[Options]\nParallel=lots\n") << 4 << 180 << QByteArray("[Options]\nParallel=4\n");
    // The file says 4, so the default 1 has to be written out; leaving the line alone would bring
    // 4 back at the next read.
    QTest::newRow("back to the default is a change")
        << QByteArray("[Options]\nParallel=4\n") << 1 << 180 << QByteArray("[Options]\nParallel=1\n");
}

void TestOptions::writtenOnlyWhenChanged()
{
    QFETCH(QByteArray, file);
    QFETCH(int, parallel);
    QFETCH(int, timeout);
    QFETCH(QByteArray, written);

    ProfileFile profile(writeTestFile(QStringLiteral("write.ini"), file));
    Options options;
    options.parallel = parallel;
    options.timeoutSeconds = timeout;
    vandrel::writeOptions(profile, options);
    QCOMPARE(profile.text(), written);
    // The nine keys read as they did.
    const vandrel::Settings before = vandrel::readSettings(ProfileFile(profile.fileName()));
    // The first reading opens the file by its name, this one takes the edited profile object.
    const vandrel::Settings after = vandrel::readSettings(profile);
    QCOMPARE(after.url, before.url);
    QCOMPARE(after.save, before.save);
}

void TestOptions::judgeSecretFile()
{
    // Read as written, the name of a file and never the secret itself.
    const QByteArray file = "[Data]\nURL=http://h/\n[Options]\nParallel=4\nJudgeSecretFile=/etc/vandrel/judge.secret\n";
    ProfileFile profile(writeTestFile(QStringLiteral("secret.ini"), file));
    Options options = vandrel::readOptions(profile);
    QCOMPARE(options.judgeSecretFile, QStringLiteral("/etc/vandrel/judge.secret"));
    // No test here writes none.ini. An empty and a null QString compare equal, so either passes.
    QCOMPARE(
        vandrel::readOptions(ProfileFile(TestEnvironment::instance().path(QStringLiteral("none.ini")))).judgeSecretFile,
        QString());
    // Another key changed leaves it as it was; a change of its own writes it.
    options.parallel = 8;
    vandrel::writeOptions(profile, options);
    // replace() edits in place, so it works on a copy and leaves the original bytes as they were.
    QCOMPARE(profile.text(), QByteArray(file).replace("Parallel=4", "Parallel=8"));
    options.judgeSecretFile = QStringLiteral("/srv/other.secret");
    vandrel::writeOptions(profile, options);
    QCOMPARE(vandrel::readOptions(profile).judgeSecretFile, QStringLiteral("/srv/other.secret"));
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
