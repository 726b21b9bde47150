/*
 * Runs settings files through ProfileFile, readSettings() and writeSettings(), then checks how a
 * Settings value turns into probe input and into a test mode. Most slots are driven by tables: a
 * _data function fills named columns, and the slot of the same name runs once per row and fetches
 * the cells by those names. Files are made with writeTestFile() and read through their path. On
 * the way back, writeSettings() changes the ProfileFile object, and save() has to follow before a
 * second ProfileFile on the same path can read the result.
 */
#include "core/check/probe.h"
#include "core/settings/profilefile.h"
#include "core/settings/settings.h"
#include "testenvironment.h"

#include <QTest>

using vandrel::ProfileFile;
using vandrel::Settings;
using When = vandrel::SavePolicy::When;

// Lets the enum be a column type. QFETCH has to ask for a column with the same type it was added
// with.
Q_DECLARE_METATYPE(When)
Q_DECLARE_METATYPE(vandrel::TestMode)

// The nine keys of the settings file read by the core's own rules, from files
// as a user may have written them.
class TestCoreSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void writesTheNineKeysInOrder();
    void savePolicyAsThreeFlags_data();
    void savePolicyAsThreeFlags();
    void probeInputFromSettings();
    void testModeAsItemIndex_data();
    void testModeAsItemIndex();
};

void TestCoreSettings::read_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("listFile");
    QTest::addColumn<int>("test");
    QTest::addColumn<When>("policy");

    // The null QByteArray, as opposed to an empty one, tells read() to use a path where no file
    // was written, so this row pins the default of every column.
    QTest::newRow("no file at all") << QByteArray() << QStringLiteral("http://") << QString() << 0 << When::EachTest;
    QTest::newRow("every key") << QByteArray("[Data]\r\nURL=http://judge.test/\r\nKey=k\r\nIP=1.2.3.4\r\n"
                                             "HostName=me\r\nFile=/tmp/list.txt\r\nTest=1\r\nEachTest=0\r\n"
                                             "EndAll=0\r\nEachTime=1\r\n")
                               << QStringLiteral("http://judge.test/") << QStringLiteral("/tmp/list.txt") << 1
                               << When::EachTime;
    // The policy holds one choice while the file has three flags. With EachTest and EndAll both 1,
    // EndAll is expected.
    QTest::newRow("the last of two ones wins")
        << QByteArray("[Data]\nEachTest=1\nEndAll=1\n") << QStringLiteral("http://") << QString() << 0 << When::EndAll;
    // The section is written "[data]" here. EndAll is expected and not the default EachTest, so
    // the section name has to match whatever its case.
    QTest::newRow("a later zero takes nothing back")
        << QByteArray("[data]\nEndAll=1\nEachTime=0\n") << QStringLiteral("http://") << QString() << 0 << When::EndAll;
    // EachTest=0 is not the same as a missing EachTest: the missing key means EachTest, while the
    // written 0 leaves no flag set and gives TimedSavesOnly.
    QTest::newRow("no one at all") << QByteArray("[Data]\nEachTest=0\n") << QStringLiteral("http://") << QString() << 0
                                   << When::TimedSavesOnly;
    QTest::newRow("any integer but 0 is true") << QByteArray("[Data]\nEachTest=0\nEachTime=-7\n")
                                               << QStringLiteral("http://") << QString() << 0 << When::EachTime;
    // "yes" is not an integer, so the flag falls back to its default, which is on. Taken as 0 it
    // would give TimedSavesOnly instead.
    QTest::newRow("an unreadable boolean is its default")
        << QByteArray("[Data]\nEachTest=yes\n") << QStringLiteral("http://") << QString() << 0 << When::EachTest;
    // Out of range numbers go to the nearest end of -1 to 2: 7 becomes 2 here, and -5 becomes -1
    // in the next row.
    QTest::newRow("test 7 is the last mode")
        << QByteArray("[Data]\nTest=7\n") << QStringLiteral("http://") << QString() << 2 << When::EachTest;
    QTest::newRow("test -5 is none") << QByteArray("[Data]\nTest=-5\n") << QStringLiteral("http://") << QString() << -1
                                     << When::EachTest;
    QTest::newRow("an unreadable test is 0")
        << QByteArray("[Data]\nTest=two\n") << QStringLiteral("http://") << QString() << 0 << When::EachTest;
    QTest::newRow("an empty URL stays empty")
        << QByteArray("[Data]\nURL=\n") << QString() << QString() << 0 << When::EachTest;
    QTest::newRow("keys of another section do not count")
        << QByteArray("[Other]\nURL=http://x/\nTest=2\n") << QStringLiteral("http://") << QString() << 0
        << When::EachTest;
}

void TestCoreSettings::read()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, url);
    QFETCH(QString, listFile);
    QFETCH(int, test);
    QFETCH(When, policy);
    // The test is isNull() and not isEmpty(), because a file of no bytes would still be a file.
    const QString path = file.isNull() ? TestEnvironment::instance().path(QStringLiteral("missing.ini"))
                                       : writeTestFile(QStringLiteral("read.ini"), file);
    const Settings settings = vandrel::readSettings(ProfileFile(path));
    QCOMPARE(settings.url, url);
    QCOMPARE(settings.file, listFile);
    QCOMPARE(settings.test, test);
    QCOMPARE(settings.save, policy);
}

void TestCoreSettings::writesTheNineKeysInOrder()
{
    // Key is already in the file and the other eight are not, so the test covers both replacing a
    // line in its place and adding missing ones.
    const QString path = writeTestFile(QStringLiteral("write.ini"), "; mine\r\n[Data]\r\nKey=old\r\n");
    ProfileFile profile(path);
    Settings settings;
    settings.key = QStringLiteral("phrase");
    settings.test = 2;
    settings.save = When::EndAll;
    vandrel::writeSettings(profile, settings);
    // Key keeps its old place and the rest follow in the fixed order. The comment line and the
    // CRLF line ends survive, empty values are still written as "IP=", and EndAll comes out as the
    // flags 0, 1, 0.
    QCOMPARE(profile.text(),
             QByteArray("; mine\r\n[Data]\r\nKey=phrase\r\nURL=http://\r\nIP=\r\nHostName=\r\nFile=\r\n"
                        "Test=2\r\nEachTest=0\r\nEndAll=1\r\nEachTime=0\r\n"));
    // And it reads back as written.
    profile.save();
    const Settings back = vandrel::readSettings(ProfileFile(path));
    QCOMPARE(back.key, settings.key);
    QCOMPARE(back.test, 2);
    QCOMPARE(back.save, When::EndAll);
}

void TestCoreSettings::savePolicyAsThreeFlags_data()
{
    QTest::addColumn<When>("policy");
    QTest::addColumn<QByteArray>("flags"); // EachTest, EndAll, EachTime
    // Differs from the policy in the last two rows: EachTimeAndEnd is written as 001 and returns
    // as EachTime, and Never is written as 000 and returns as TimedSavesOnly.
    QTest::addColumn<When>("readBack");
    QTest::newRow("after each") << When::EachTest << QByteArray("100") << When::EachTest;
    QTest::newRow("end of all") << When::EndAll << QByteArray("010") << When::EndAll;
    QTest::newRow("each") << When::EachTime << QByteArray("001") << When::EachTime;
    QTest::newRow("none chosen") << When::TimedSavesOnly << QByteArray("000") << When::TimedSavesOnly;
    // The command line's own policies have no flag of their own.
    QTest::newRow("each and at the end") << When::EachTimeAndEnd << QByteArray("001") << When::EachTime;
    QTest::newRow("never") << When::Never << QByteArray("000") << When::TimedSavesOnly;
}

void TestCoreSettings::savePolicyAsThreeFlags()
{
    QFETCH(When, policy);
    QFETCH(QByteArray, flags);
    QFETCH(When, readBack);
    // The section starts out empty, so the three flags, written last, are the end of the text that
    // endsWith() looks at.
    const QString path = writeTestFile(QStringLiteral("flags.ini"), "[Data]\r\n");
    ProfileFile profile(path);
    Settings settings;
    settings.save = policy;
    vandrel::writeSettings(profile, settings);
    // Each sliced() call picks one digit: "010" asks for EachTest=0, EndAll=1 and EachTime=0, in
    // that order.
    QVERIFY2(profile.text().endsWith("EachTest=" + flags.sliced(0, 1) + "\r\nEndAll=" + flags.sliced(1, 1)
                                     + "\r\nEachTime=" + flags.sliced(2, 1) + "\r\n"),
             profile.text().constData());
    profile.save();
    QCOMPARE(vandrel::readSettings(ProfileFile(path)).save, readBack);
}

void TestCoreSettings::probeInputFromSettings()
{
    Settings settings;
    settings.test = 1;
    settings.url = QStringLiteral("http://judge.test/");
    settings.key = QStringLiteral("K\u00e9y");
    settings.ip = QStringLiteral("10.0.0.1");
    settings.hostName = QStringLiteral("me");
    const vandrel::ProbeInput input = vandrel::probeInputOf(settings);
    QCOMPARE(input.mode, vandrel::TestMode::Delegate);
    QCOMPARE(input.url, settings.url);
    // The key reaches the probe as UTF-8, so the one character U+00E9 becomes the two bytes C3 A9.
    QCOMPARE(input.key, QByteArray("K\xc3\xa9y"));
    QCOMPARE(input.ip, QByteArray("10.0.0.1"));
    QCOMPARE(input.hostName, QByteArray("me"));
    settings.test = -1;
    QCOMPARE(vandrel::probeInputOf(settings).mode, vandrel::TestMode::None);
}

// The indexes 0 to 2 survive the round trip. Whatever lies outside becomes None, and None goes
// back as -1, so 3 and -2 do not return as themselves.
void TestCoreSettings::testModeAsItemIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<vandrel::TestMode>("mode");
    QTest::addColumn<int>("back");
    QTest::newRow("nothing chosen") << -1 << vandrel::TestMode::None << -1;
    QTest::newRow("Proxy") << 0 << vandrel::TestMode::Proxy << 0;
    QTest::newRow("Delegate") << 1 << vandrel::TestMode::Delegate << 1;
    QTest::newRow("Chained") << 2 << vandrel::TestMode::Chained << 2;
    QTest::newRow("beyond") << 3 << vandrel::TestMode::None << -1;
    QTest::newRow("below") << -2 << vandrel::TestMode::None << -1;
}

void TestCoreSettings::testModeAsItemIndex()
{
    QFETCH(int, index);
    QFETCH(vandrel::TestMode, mode);
    QFETCH(int, back);
    QCOMPARE(vandrel::testModeOfSetting(index), mode);
    QCOMPARE(vandrel::testSettingOf(mode), back);
}

QTEST_GUILESS_MAIN(TestCoreSettings)
#include "tst_coresettings.moc"
