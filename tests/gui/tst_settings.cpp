/*
 * Checks how the main window keeps its settings in an INI file. The tests prepare a file, build a
 * window on it, read or change its controls, destroy it and compare what is on disk. The
 * constructor reads the settings and loads the stored proxy list; the destructor writes them back,
 * so a window must be gone before its file is examined. init() points XDG_CONFIG_HOME at the test
 * folder and removes the old file before each run, and a MessageBoxWatcher records the messages
 * that a start or an end brings up.
 */
#include "core/settings/profilefile.h"
#include "core/settings/settingsname.h"
#include "gui/filenameedit.h"
#include "gui/formstart.h"
#include "gui/proxytablemodel.h"
#include "gui/radiogroup.h"
#include "gui/statusbar.h"
#include "gui/updown.h"
#include "modalwatcher.h"
#include "tablerows.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// Compared with the complete list of messages seen, so a changed wording or a second box fails the
// test.
const QString LoadError = QStringLiteral("Can not find file or Port is not integer");

QString configFolder()
{
    return TestEnvironment::instance().path(QStringLiteral("config"));
}

// Where the window keeps its settings when it runs as this test program.
QString settingsPath()
{
    // Worked out afresh at each call, because unwritable() moves XDG_CONFIG_HOME and then needs
    // the path that belongs to the new folder.
    return vandrel::settingsFilePath(QCoreApplication::applicationFilePath());
}

void writeSettings(const QByteArray &bytes)
{
    // The folder must exist already, which init() sees to, since opening a file does not create
    // it. Truncate drops older content, so a test starts from exactly the bytes it passed.
    QFile out(settingsPath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        qFatal("cannot write the settings file");
}

// The save policy as three digits: After each, End of all, Each.
QString savePolicy(const TFormStart &form)
{
    QString digits;
    for (const QRadioButton *button : {form.RBEachTest, form.RBEndAll, form.RBEachTime})
        digits += button->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return digits;
}

bool intervalEnabled(const TFormStart &form)
{
    // False as soon as one of the three is disabled: edit field, up-down buttons and label are
    // expected to change together.
    return form.ETimeSave->isEnabled() && form.UDTimeSave->isEnabled() && form.LTimeSave->isEnabled();
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    // Qt Test runs these slots in the order of their declaration. A _data slot is no test itself;
    // it fills the table for the slot whose name it carries.
    void firstStartWritesDefaults();
    void valuesSurviveRestart_data();
    void valuesSurviveRestart();
    void readIntoControls_data();
    void readIntoControls();
    void noSavePolicyStaysUsable();
    void executableName_data();
    void executableName();
    void storedListLoadsAtStart();
    void missingListShowsMessageBeforeWindow();
    void handWrittenFileKeepsTheRest();
    void eightBitValuesGoBackAsRead();
    void unwritable_data();
    void unwritable();
};

// Qt Test calls this before every test function and again before each data row. It also undoes the
// changes to XDG_CONFIG_HOME that firstStartWritesDefaults() and unwritable() make. The _data
// functions run before it, so they build their paths without relying on the variable.
void TestSettings::init()
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder()));
    QDir().mkpath(configFolder());
    QFile::remove(settingsPath());
}

void TestSettings::firstStartWritesDefaults()
{
    // Not even the settings folder is there yet.
    const QString folder = TestEnvironment::instance().path(QStringLiteral("fresh/config"));
    // A folder left by an earlier run would hide a failure to create it, so the parent goes too.
    QDir(TestEnvironment::instance().path(QStringLiteral("fresh"))).removeRecursively();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));

    // Has to exist before the window, because the constructor itself can bring up a message.
    MessageBoxWatcher boxes;
    auto form = std::make_unique<TFormStart>();
    QCOMPARE(form->EURL->text(), QStringLiteral("http://"));
    QCOMPARE(form->EKey->text(), QString());
    QCOMPARE(form->FRes->text(), QString());
    QCOMPARE(form->RGTest->itemIndex(), 0);
    QCOMPARE(savePolicy(*form), QStringLiteral("100"));
    QVERIFY(!intervalEnabled(*form));
    QVERIFY(!form->listLoaded());
    // The destructor writes the file, so the window goes before the bytes are read.
    form.reset();

    // Comparing whole bytes also fixes the order of the keys, the LF line ends and the numbers
    // that stand for the choices: the policy "100" becomes EachTest=1, EndAll=0, EachTime=0.
    QCOMPARE(readTestFile(folder + QStringLiteral("/tst_settings.ini")),
             QByteArray("[Data]\nURL=http://\nKey=\nIP=\nHostName=\nFile=\n"
                        "Test=0\nEachTest=1\nEndAll=0\nEachTime=0\n"));
    QCOMPARE(boxes.seen().size(), 0);
}

void TestSettings::valuesSurviveRestart_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("host");

    QTest::newRow("plain") << QStringLiteral("http://127.0.0.1:8080/echo") << QStringLiteral("REMOTE_ADDR")
                           << QStringLiteral("192.0.2.7") << QStringLiteral("me.example");
    // Characters with a meaning in INI files must come back as plain text: the value runs on past
    // a second equals sign, a semicolon or # does not cut it, and quotes the user typed are not
    // stripped.
    QTest::newRow("commas, semicolons, quotes, =")
        << QStringLiteral("http://h/?a=1&b=2,3;4") << QStringLiteral("\"quoted\"") << QStringLiteral("'a';#b")
        << QStringLiteral("x = y, z");
    // The host name is a single blank, which must not come back empty, and the tab before the 1
    // counts as well.
    QTest::newRow("blanks at the ends") << QStringLiteral(" http://h/ ") << QStringLiteral("  key  ")
                                        << QStringLiteral("\t1") << QStringLiteral(" ");
    QTest::newRow("non-ASCII") << QStringLiteral("http://b\u00fccher.example/\u00e9")
                               << QStringLiteral("Schl\u00fcssel \u20ac") << QStringLiteral("\u4e2d\u6587")
                               << QStringLiteral("h\u00f4te");
    // Sizes around a 2048-byte limit: 2049 is one past it, 4096 is twice as much, and 5000 letters
    // of two UTF-8 bytes each make 10000 bytes.
    QTest::newRow("longer than 2048 bytes")
        << QStringLiteral("http://h/") + QString(3000, QLatin1Char('u')) << QString(5000, QChar(0x00e4))
        << QString(2049, QLatin1Char('1')) << QString(4096, QLatin1Char('h'));
    // An edit field cuts at 32767 characters unless told otherwise.
    QTest::newRow("100,000 characters") << QStringLiteral("http://h/") + QString(100000, QLatin1Char('u'))
                                        << QString(100000, QChar(0x00e4)) << QString(40000, QLatin1Char('1'))
                                        << QString(100000, QLatin1Char('h'));
}

void TestSettings::valuesSurviveRestart()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(QString, ip);
    QFETCH(QString, host);

    // The list must really be on disk, because the second window loads it at its start.
    const QString list = writeTestFile(QStringLiteral("kept.txt"), "a.example\t80\r\nb.example\t3128\r\n");
    {
        // The inner scope ends the first window, and so stores its values, before the second one
        // reads them.
        TFormStart form;
        form.EURL->setText(url);
        form.EKey->setText(key);
        form.EIP->setText(ip);
        form.EHostName->setText(host);
        form.FRes->setText(list);
        form.RGTest->setItemIndex(1);
        form.RBEachTime->setChecked(true);
        form.ETimeSave->setText(QStringLiteral("30"));
    }

    // Created after the first window has gone, so it counts just the messages of the second.
    MessageBoxWatcher boxes;
    TFormStart form;
    QCOMPARE(form.EURL->text(), url);
    QCOMPARE(form.EKey->text(), key);
    QCOMPARE(form.EIP->text(), ip);
    QCOMPARE(form.EHostName->text(), host);
    QCOMPARE(form.FRes->text(), list);
    QVERIFY(form.listLoaded());
    // A row is shown as five cells joined by tabs. Host and port come from the file; the three
    // result cells are empty, hence the three tabs at the end.
    QCOMPARE(shownRows(form.SGProxy->model()),
             (QStringList{QStringLiteral("a.example\t80\t\t\t"), QStringLiteral("b.example\t3128\t\t\t")}));
    QCOMPARE(form.RGTest->itemIndex(), 1);
    QCOMPARE(savePolicy(form), QStringLiteral("001"));
    QVERIFY(intervalEnabled(form));
    // The interval is not kept.
    QCOMPARE(form.ETimeSave->text(), QStringLiteral("60"));
    QCOMPARE(boxes.seen().size(), 0);
}

void TestSettings::readIntoControls_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<int>("test");
    QTest::addColumn<QString>("policy");

    // RGTest has the indexes 0 to 2, with -1 for no choice. Numbers outside are pulled to the
    // nearer end: 7 becomes 2 and -5 becomes -1. Text that is no number gives the default 0
    // instead.
    QTest::newRow("Test 7 is the last item") << QByteArray("Test=7") << 2 << QStringLiteral("100");
    QTest::newRow("Test -5 is none") << QByteArray("Test=-5") << -1 << QStringLiteral("100");
    QTest::newRow("Test -1 is none") << QByteArray("Test=-1") << -1 << QStringLiteral("100");
    QTest::newRow("Test 1") << QByteArray("Test=1") << 1 << QStringLiteral("100");
    QTest::newRow("Test unreadable") << QByteArray("Test=two") << 0 << QStringLiteral("100");
    QTest::newRow("Test in hex") << QByteArray("Test=$2") << 2 << QStringLiteral("100");
    // When several policy keys are set, the last in the order EachTest, EndAll, EachTime wins: 1,
    // 1, 0 ends as "010" and 1, 1, 1 as "001".
    QTest::newRow("EachTest and EndAll 1")
        << QByteArray("EachTest=1\nEndAll=1\nEachTime=0") << 0 << QStringLiteral("010");
    QTest::newRow("all three 1") << QByteArray("EachTest=1\nEndAll=1\nEachTime=1") << 0 << QStringLiteral("001");
    QTest::newRow("all 0") << QByteArray("EachTest=0\nEndAll=0\nEachTime=0") << 0 << QStringLiteral("000");
    // Missing keys have defaults of their own: EndAll and EachTime count as 0, so nothing is
    // checked here. EachTest counts as 1, which is why the rows that give just Test expect "100".
    QTest::newRow("EachTest 0, others missing") << QByteArray("EachTest=0") << 0 << QStringLiteral("000");
    QTest::newRow("EachTime 1, others missing") << QByteArray("EachTime=1") << 0 << QStringLiteral("001");
    QTest::newRow("EndAll 1 after EachTest 0") << QByteArray("EachTest=0\nEndAll=1") << 0 << QStringLiteral("010");
    QTest::newRow("5 is true") << QByteArray("EachTest=0\nEndAll=5") << 0 << QStringLiteral("010");
    QTest::newRow("unreadable gives the default")
        << QByteArray("EachTest=x\nEndAll=x\nEachTime=x") << 0 << QStringLiteral("100");
    QTest::newRow("names in any case") << QByteArray("TEST=2\neachtest=0\nendall=1") << 2 << QStringLiteral("010");
}

void TestSettings::readIntoControls()
{
    QFETCH(QByteArray, keys);
    QFETCH(int, test);
    QFETCH(QString, policy);

    writeSettings("[Data]\n" + keys + '\n');
    {
        TFormStart form;
        QCOMPARE(form.RGTest->itemIndex(), test);
        QCOMPARE(savePolicy(form), policy);
        // The interval fields belong to RBEachTime alone and must follow it when the state comes
        // from the file and not from a click.
        QCOMPARE(intervalEnabled(form), form.RBEachTime->isChecked());
    }

    // What the window showed is what it wrote.
    const vandrel::ProfileFile written(settingsPath());
    const QString data = QStringLiteral("Data");
    // 99 is an index that no row expects, so a key that was not written fails here. The row with
    // Test=7 must find 2 in the file, the value after it was limited.
    QCOMPARE(written.readInteger(data, QStringLiteral("Test"), 99), test);
    QString digits;
    // The question mark shows up in the digits when a key was not written, so a lost key cannot
    // pass for a 0.
    for (const char *name : {"EachTest", "EndAll", "EachTime"})
        digits += written.readString(data, QLatin1StringView(name), QStringLiteral("?"));
    QCOMPARE(digits, policy);
}

void TestSettings::noSavePolicyStaysUsable()
{
    // With none checked, the buttons still behave as radio buttons.
    writeSettings("[Data]\nEachTest=0\nEndAll=0\nEachTime=0\n");
    TFormStart form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(savePolicy(form), QStringLiteral("000"));
    // The first click starts from a state that clicks alone do not reach. Each later click must
    // clear the button checked before it, and the last one, on a button already checked, must not
    // clear it.
    QTest::mouseClick(form.RBEndAll, Qt::LeftButton);
    QCOMPARE(savePolicy(form), QStringLiteral("010"));
    QTest::mouseClick(form.RBEachTest, Qt::LeftButton);
    QCOMPARE(savePolicy(form), QStringLiteral("100"));
    QTest::mouseClick(form.RBEachTest, Qt::LeftButton);
    QCOMPARE(savePolicy(form), QStringLiteral("100"));
}

void TestSettings::executableName_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");

    // The settings name is the program name in lower case, with an .exe ending in any case
    // dropped: ProxyTest.EXE gives proxytest.ini.
    QTest::newRow("upper case") << QStringLiteral("/opt/bin/VANDREL") << QStringLiteral("vandrel.ini");
    QTest::newRow("mixed case .EXE") << QStringLiteral("/opt/bin/ProxyTest.EXE") << QStringLiteral("proxytest.ini");
}

void TestSettings::executableName()
{
    QFETCH(QString, program);
    QFETCH(QString, name);

    const QString path = QDir(configFolder()).filePath(name);
    // The name as it would be without that conversion, such as VANDREL.ini. It is removed first,
    // so that finding it at the end means this window made it.
    const QString upper = QDir(configFolder()).filePath(QFileInfo(program).fileName() + QStringLiteral(".ini"));
    QFile::remove(upper);
    writeTestFile(QStringLiteral("config/") + name, "[Data]\nKey=stored\n");
    {
        TFormStart form(nullptr, program);
        QCOMPARE(form.EKey->text(), QStringLiteral("stored"));
        form.EKey->setText(QStringLiteral("changed"));
    }
    // Key still comes directly after the section line, because it is changed in place and the
    // missing keys are added behind it.
    QVERIFY(readTestFile(path).startsWith("[Data]\nKey=changed\n"));
    QVERIFY(!QFileInfo::exists(upper));
    // init() removes just the file of the test program itself, so this one is cleared here.
    QFile::remove(path);
}

void TestSettings::storedListLoadsAtStart()
{
    const QString list = writeTestFile(QStringLiteral("stored.txt"), "a.example\t80\r\nb.example\t8080\r\n");
    writeSettings("[Data]\nFile=" + QFile::encodeName(list) + '\n');
    MessageBoxWatcher boxes;
    TFormStart form;
    QVERIFY(form.listLoaded());
    QCOMPARE(form.FRes->text(), list);
    QCOMPARE(form.proxyModel()->rowCount(), 2);
    // The loaded rows are counted but none is checked yet: 0 of 2 is 0%.
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 0 of 2 it is 0%"));
    QCOMPARE(boxes.seen().size(), 0);
}

void TestSettings::missingListShowsMessageBeforeWindow()
{
    const QString missing = TestEnvironment::instance().path(QStringLiteral("gone/list.txt"));
    writeSettings("[Data]\nFile=" + QFile::encodeName(missing) + '\n');
    MessageBoxWatcher boxes;
    auto form = std::make_unique<TFormStart>();
    // The message has come and gone; the window was never shown.
    QCOMPARE(boxes.texts(), QStringList{LoadError});
    QCOMPARE(boxes.seen().first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!form->isVisible());

    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // A failed load leaves one blank row of five empty cells, not a table without rows.
    QCOMPARE(shownRows(form->SGProxy->model()), QStringList{QStringLiteral("\t\t\t\t")});
    QVERIFY(!form->listLoaded());
    QCOMPARE(form->FRes->text(), missing);
    form.reset();
    // The name is kept for the next start all the same.
    QCOMPARE(vandrel::ProfileFile(settingsPath()).readString(QStringLiteral("Data"), QStringLiteral("File"), {}),
             missing);
    // Still one: neither showing the window nor destroying it repeated the message.
    QCOMPARE(boxes.seen().size(), 1);
}

void TestSettings::handWrittenFileKeepsTheRest()
{
    writeSettings("; written by hand\r\n"
                  "[Window]\r\n"
                  "Left=10\r\n"
                  "\r\n"
                  "[data]\r\n"
                  "url = http://old.example/\r\n"
                  "Colour=blue ; mine\r\n"
                  "EachTest=1\r\n"
                  "\r\n"
                  "# the end\r\n"
                  "[Other]\r\n"
                  "Key=not this one\r\n");
    {
        TFormStart form;
        QCOMPARE(form.EURL->text(), QStringLiteral("http://old.example/"));
        // The only Key line stands in [Other], and a key of another section must not be picked up.
        QCOMPARE(form.EKey->text(), QString());
        form.EURL->setText(QStringLiteral("http://new.example/"));
        form.EKey->setText(QStringLiteral("phrase"));
    }
    // Section and key names match in any case and keep their spelling, and the blanks around the
    // equals sign stay. Keys that were missing go in after the last entry of [data], ahead of the
    // blank line and the comment, with the CRLF of the file.
    QCOMPARE(readTestFile(settingsPath()),
             QByteArray("; written by hand\r\n"
                        "[Window]\r\n"
                        "Left=10\r\n"
                        "\r\n"
                        "[data]\r\n"
                        "url = http://new.example/\r\n"
                        "Colour=blue ; mine\r\n"
                        "EachTest=1\r\n"
                        "Key=phrase\r\n"
                        "IP=\r\n"
                        "HostName=\r\n"
                        "File=\r\n"
                        "Test=0\r\n"
                        "EndAll=0\r\n"
                        "EachTime=0\r\n"
                        "\r\n"
                        "# the end\r\n"
                        "[Other]\r\n"
                        "Key=not this one\r\n"));
}

void TestSettings::unwritable_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("fileIsFolder");

    // A plain file in the place of a folder makes it impossible to create anything below it,
    // whatever rights the user has.
    writeTestFile(QStringLiteral("plain-file"), "not a folder");
    QTest::newRow("settings file is a folder") << configFolder() << true;
    QTest::newRow("settings folder cannot be made")
        << TestEnvironment::instance().path(QStringLiteral("plain-file/config")) << false;
}

void TestSettings::eightBitValuesGoBackAsRead()
{
    // Written by an editor that saves Latin-1: what the user did not change
    // goes back as the same bytes; what they changed is written as UTF-8.
    const QByteArray file = "[Data]\nURL=http://h/caf\xe9\nKey=Caf\xe9 M\xfcller\nIP=1.2.3.4\n"
                            "HostName=r\xe9seau\nFile=\nTest=0\nEachTest=1\nEndAll=0\nEachTime=0\n";
    // The byte E9 followed by a line end or a plain letter is not valid UTF-8, so these values can
    // only be shown as expected when they are read as Latin-1.
    writeSettings(file);
    {
        TFormStart form;
        QCOMPARE(form.EKey->text(), QStringLiteral("Caf\u00e9 M\u00fcller"));
        QCOMPARE(form.EHostName->text(), QStringLiteral("r\u00e9seau"));
        form.EURL->setText(QStringLiteral("http://h/th\u00e9"));
    }
    QByteArray expected = file;
    // One byte E9 becomes the two bytes C3 A9 in the URL line alone. Key and HostName keep their
    // single bytes, so the file then holds both encodings.
    expected.replace("URL=http://h/caf\xe9", "URL=http://h/th\xc3\xa9");
    QCOMPARE(readTestFile(settingsPath()), expected);
}

void TestSettings::unwritable()
{
    QFETCH(QString, folder);
    QFETCH(bool, fileIsFolder);

    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    const QString path = settingsPath();
    if (fileIsFolder)
        QVERIFY(QDir().mkpath(path));
    // Runs when a failed check leaves the function early too. QFile::remove() in init() does not
    // remove a folder, so a leftover would spoil the next run.
    const auto tidy = qScopeGuard([&] {
        if (fileIsFolder)
            QDir().rmdir(path);
    });

    auto form = std::make_unique<TFormStart>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->EKey->setText(QStringLiteral("lost"));
    QTest::mouseClick(form->BExit, Qt::LeftButton);
    QTRY_VERIFY(!form->isVisible());

    // Starts after the window has closed, so the one message counted must come from the
    // destructor, which is where the settings are written.
    MessageBoxWatcher boxes;
    form.reset();
    QCOMPARE(boxes.texts().size(), 1);
    // The reason follows the name, in the system's own words.
    const QString prefix =
        QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path) + QStringLiteral(": ");
    QVERIFY2(boxes.texts().first().startsWith(prefix), qPrintable(boxes.texts().first()));
    // At least four more characters must follow the colon, so a message without a reason fails.
    QVERIFY2(boxes.texts().first().size() > prefix.size() + 3, qPrintable(boxes.texts().first()));
    QVERIFY2(!boxes.texts().first().contains(QStringLiteral("Unknown error")), qPrintable(boxes.texts().first()));
    QCOMPARE(boxes.seen().first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(boxes.seen().first().modal);
    QCOMPARE(QFileInfo(path).isDir(), fileIsFolder);

    // The program goes on to its end as usual: another window comes up and
    // goes without trouble.
    if (fileIsFolder)
        QDir().rmdir(path);
    // With a usable folder again, the next window can store its settings, and the count of
    // messages must stay at one.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder()));
    auto next = std::make_unique<TFormStart>();
    next.reset();
    QCOMPARE(boxes.seen().size(), 1);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
