/*
 * Drives the real start window through whole check runs with mouse clicks, against servers on
 * loopback, and compares what the window shows with what the list file holds afterwards. The
 * servers start once and serve all tests, while init() builds a fresh window for each test and
 * fills its inputs. A test then writes a list file, puts its path into the window, clicks Start
 * and waits for the run's finished signal. Some tests click Stop, close the window or remove the
 * file at a chosen moment. Table cells, button texts, captions and message boxes are read back
 * from the window.
 */
#include "core/check/checkrun.h"
#include "core/list/listfile.h"
#include "core/settings/settingsname.h"
#include "gui/filenameedit.h"
#include "gui/formstart.h"
#include "gui/proxytablemodel.h"
#include "gui/radiogroup.h"
#include "gui/statusbar.h"
#include "gui/trayicon.h"
#include "gui/updown.h"
#include "modalwatcher.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using vandrel::ProxyTable;

namespace {

// Everything Start locks, by name; Start itself and the table stay usable.
const QStringList LockedInputs = {
    QStringLiteral("Label1"),    QStringLiteral("Label2"),     QStringLiteral("Label3"),   QStringLiteral("Label4"),
    QStringLiteral("Label6"),    QStringLiteral("EURL"),       QStringLiteral("EKey"),     QStringLiteral("EIP"),
    QStringLiteral("EHostName"), QStringLiteral("FRes"),       QStringLiteral("BExit"),    QStringLiteral("BAbout"),
    QStringLiteral("RGTest"),    QStringLiteral("RBEachTest"), QStringLiteral("RBEndAll"), QStringLiteral("RBEachTime"),
    QStringLiteral("ETimeSave"), QStringLiteral("UDTimeSave"), QStringLiteral("LTimeSave")};

// Keeps the order of names, so comparing the result with LockedInputs itself proves that all of
// them are locked, and an empty result that none is. A name no widget bears comes back as "missing
// ..." and so fails either comparison instead of passing unnoticed.
QStringList disabledOf(const TFormStart &form, const QStringList &names)
{
    QStringList disabled;
    for (const QString &name : names) {
        auto *w = form.findChild<QWidget *>(name);
        if (!w)
            disabled.append(QStringLiteral("missing ") + name);
        else if (!w->isEnabled())
            disabled.append(name);
    }
    return disabled;
}

QByteArray cell(const TFormStart &form, int row, int column)
{
    return form.proxyModel()->cell(row, column).toByteArray();
}

} // namespace

class TestFormRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void runLocksAndRestores();
    void intervalControlsFollowEachAfterRun();
    void stopDuringARun();
    void nextStartReloadsTheList();
    void startWithoutListDoesNothing();
    void failedSaveEndsTheRunCleanly();
    void closingDuringRunStopsThenCloses();
    void statusPanelShowsClientEvents();
    void listWithNulIsNeverWritten();
    void furtherFieldsSurviveARun();
    void gatewayRowsCannotBeRedirected();
    void latin1PageAndKey();

private:
    // Writes a list file of the given rows and loads it into the window.
    QString loadList(const QList<QByteArray> &ports, const QByteArray &host = "127.0.0.1");
    // A check that fails in here leaves this helper but not the test that called it, which goes on
    // with its next line.
    void startAndWait(int timeoutMs = 30000);

    // Shared by all tests, so requests recorded by its servers pile up from one test to the next.
    std::unique_ptr<ProxyScene> scene_;
    // Declared after scene_ and so destroyed before it: the window never outlives the servers it
    // talks to.
    std::unique_ptr<TFormStart> form_;
};

void TestFormRun::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
}

void TestFormRun::init()
{
    // Every test starts as a first start, with no settings from the last one.
    QFile::remove(vandrel::settingsFilePath(QCoreApplication::applicationFilePath()));
    // The window reads the settings file as it is built, so the file has to be gone before this
    // line.
    form_ = std::make_unique<TFormStart>();
    form_->setTickInterval(5ms);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // This page and key phrase let a row through the working proxy end as "anonymous". A test that
    // needs other inputs overwrites them before its Start.
    form_->EURL->setText(scene_->judge.url(QStringLiteral("/judge")));
    form_->EKey->setText(QString::fromLatin1(ProxyScene::KeyPhrase));
    // An address from a block reserved for documentation, which no loopback server or proxy here
    // can have as its own.
    form_->EIP->setText(QStringLiteral("192.0.2.7"));
    form_->EHostName->setText(QStringLiteral("mybox.lan"));
}

void TestFormRun::cleanup()
{
    form_.reset();
}

QString TestFormRun::loadList(const QList<QByteArray> &ports, const QByteArray &host)
{
    QByteArray text;
    for (const QByteArray &port : ports)
        text += host + '\t' + port + "\r\n";
    const QString path = writeTestFile(QStringLiteral("run-list.txt"), text);
    // Setting the path is enough to load the list; runLocksAndRestores() finds "Checked 0 of 3"
    // before any Start.
    form_->FRes->setText(path);
    return path;
}

void TestFormRun::startAndWait(int timeoutMs)
{
    QSignalSpy finished(form_->checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form_->BStartStop, Qt::LeftButton);
    // wait() counts only signals that arrive after it is called. This check shows that the run did
    // not already end within the click, which would leave wait() to time out.
    QVERIFY(form_->checkRun()->isRunning());
    QVERIFY(finished.wait(timeoutMs));
}

void TestFormRun::runLocksAndRestores()
{
    TFormStart &form = *form_;
    const QByteArray proxy = scene_->proxyPort();
    const QString path = loadList({proxy, proxy, proxy});
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 0 of 3 it is 0%"));

    // Watch the window as each probe begins.
    QStringList during;
    // Each entry is row, row selected, button text, button enabled, tray animated, with 1 for
    // true: "0 1 Stop 1 1" is row 0 selected whole, with an enabled Stop button and a moving tray
    // icon.
    connect(form.checkRun(), &vandrel::CheckRun::rowStarted, this, [&](qsizetype row) {
        during.append(QStringLiteral("%1 %2 %3 %4 %5")
                          .arg(row)
                          .arg(form.SGProxy->selectionModel()->isRowSelected(int(row), {}))
                          .arg(form.BStartStop->text())
                          .arg(form.BStartStop->isEnabled())
                          .arg(form.Tray->isAnimated()));
    });
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);

    // Fixes only the shape of the time, such as 9:05:30. The date before it and whatever follows
    // it may differ with the locale.
    const QRegularExpression startCaption(QStringLiteral("^Vandrel > Start: .+\\d:\\d\\d:\\d\\d.*$"));
    QVERIFY2(startCaption.match(form.windowTitle()).hasMatch(), qPrintable(form.windowTitle()));
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Stop"));
    QCOMPARE(disabledOf(form, LockedInputs), LockedInputs);
    QVERIFY(form.BStartStop->isEnabled());
    QVERIFY(form.SGProxy->isEnabled());
    QCOMPARE(form.SGProxy->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(form.Tray->isAnimated());
    // The end of the run adds to this caption rather than replacing it, so the text is kept to
    // check that the start time is still in front.
    const QString caption = form.windowTitle();

    QVERIFY(finished.wait(30000));
    QCOMPARE(
        during,
        (QStringList{QStringLiteral("0 1 Stop 1 1"), QStringLiteral("1 1 Stop 1 1"), QStringLiteral("2 1 Stop 1 1")}));
    QVERIFY2(form.windowTitle().startsWith(caption + QStringLiteral("- Stop: ")), qPrintable(form.windowTitle()));
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Start"));
    // With "After each" the interval controls stay locked.
    QCOMPARE(disabledOf(form, LockedInputs),
             (QStringList{QStringLiteral("ETimeSave"), QStringLiteral("UDTimeSave"), QStringLiteral("LTimeSave")}));
    // Whole-row selection belongs to the run only; afterwards single cells can be selected again.
    QCOMPARE(form.SGProxy->selectionBehavior(), QAbstractItemView::SelectItems);
    // Back to the idle look: no row is left selected whole.
    QVERIFY(form.SGProxy->selectionModel()->selectedIndexes().size() <= 1);
    for (int row = 0; row < 3; ++row)
        QVERIFY(!form.SGProxy->selectionModel()->isRowSelected(row, {}));
    QVERIFY(!form.Tray->isAnimated());
    QVERIFY(!form.Tray->isVisible());
    // A finished run leaves the list marked as not loaded, which is what makes the next Start read
    // the file again.
    QVERIFY(!form.listLoaded());
    QCOMPARE(form.SB->panelText(0), QString());
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 3 of 3 it is 100%"));
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(cell(form, row, ProxyTable::IP), QByteArray("127.0.0.1"));
        QCOMPARE(cell(form, row, ProxyTable::Verdict), QByteArray("anonymous"));
        // Asks the view's own model as well, so the text the table displays is checked and not
        // just the stored bytes.
        QCOMPARE(form.SGProxy->model()->index(row, ProxyTable::Verdict).data().toString(), QStringLiteral("anonymous"));
    }
    QCOMPARE(savedCell(path, 2, ProxyTable::Verdict), QByteArray("anonymous"));
}

void TestFormRun::intervalControlsFollowEachAfterRun()
{
    TFormStart &form = *form_;
    loadList({scene_->proxyPort()});
    // The interval controls matter only for this choice, so the end of the run unlocks them here
    // and leaves them locked for the one below.
    form.RBEachTime->setChecked(true);
    startAndWait();
    QCOMPARE(disabledOf(form, LockedInputs), QStringList());

    form.RBEndAll->setChecked(true);
    startAndWait();
    QCOMPARE(disabledOf(form, LockedInputs),
             (QStringList{QStringLiteral("ETimeSave"), QStringLiteral("UDTimeSave"), QStringLiteral("LTimeSave")}));
}

void TestFormRun::stopDuringARun()
{
    TFormStart &form = *form_;
    const QByteArray proxy = scene_->proxyPort();
    // The silent server in the middle accepts no end by itself in time, so Stop meets row 1 in
    // flight and row 2 not yet started.
    const QString path = loadList({proxy, ProxyScene::portOf(scene_->silent), proxy});
    const QByteArray before = readTestFile(path);
    form.RBEachTest->setChecked(true);
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    // An empty cell reads as 0 here, so a value above 2 proves that the row's time was already
    // counting when Stop was clicked.
    QTRY_VERIFY_WITH_TIMEOUT(form.checkRun()->currentRow() == 1 && cell(form, 1, ProxyTable::Time).toInt() > 2, 20000);
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Stop"));
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QVERIFY(finished.wait(10000));

    // The stopped row counts as checked: rows 0 and 1 make 2 of 3, and 66.7 is cut to 66, not
    // rounded up.
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 2 of 3 it is 66%"));
    QVERIFY(cell(form, 1, ProxyTable::Time).toInt() > 2);
    QCOMPARE(cell(form, 1, ProxyTable::IP), QByteArray());
    QCOMPARE(cell(form, 2, ProxyTable::Time), QByteArray());
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Start"));
    // Saved after the first probe only.
    QCOMPARE(savedCell(path, 0, ProxyTable::Verdict), QByteArray("anonymous"));
    // The table holds a time for row 1, but the file does not: it was saved when row 0 finished,
    // and Stop adds no save in this mode.
    QCOMPARE(savedCell(path, 1, ProxyTable::Time), QByteArray());
    QVERIFY(readTestFile(path) != before);
}

void TestFormRun::nextStartReloadsTheList()
{
    TFormStart &form = *form_;
    const QByteArray proxy = scene_->proxyPort();
    const QString path = loadList({proxy});
    startAndWait();
    QCOMPARE(cell(form, 0, ProxyTable::Verdict), QByteArray("anonymous"));

    // The file changed meanwhile: the next Start reads it again.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // The file already ends in a line break, so this becomes a row of its own.
    file.write("127.0.0.1\t" + ProxyScene::portOf(scene_->notFound) + "\r\n");
    file.close();
    QStringList progress;
    connect(form.checkRun(), &vandrel::CheckRun::progressChanged, this,
            [&] { progress.append(form.SB->panelText(1)); });
    startAndWait();
    QCOMPARE(form.proxyModel()->rowCount(), 2);
    // The first report comes once row 0 is done, and its total of 2 shows that the list was read
    // again before the run began.
    QCOMPARE(progress.first(), QStringLiteral("Checked 1 of 2 it is 50%"));
    // The second row is no proxy at all: a 404 page straight from a server.
    QCOMPARE(cell(form, 1, ProxyTable::IP), QByteArray("127.0.0.1"));
    QCOMPARE(cell(form, 1, ProxyTable::Verdict), QByteArray());
}

void TestFormRun::startWithoutListDoesNothing()
{
    TFormStart &form = *form_;
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QVERIFY(!form.checkRun()->isRunning());
    QCOMPARE(form.windowTitle(), QStringLiteral("Vandrel"));
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Start"));
    QCOMPARE(disabledOf(form, LockedInputs),
             (QStringList{QStringLiteral("ETimeSave"), QStringLiteral("UDTimeSave"), QStringLiteral("LTimeSave")}));

    // A list that vanished since it was loaded: the loader's message, no run.
    const QString path = loadList({scene_->proxyPort()});
    // After this run the list no longer counts as loaded, so the next Start has to go to the file,
    // which is then gone.
    startAndWait();
    QVERIFY(QFile::remove(path));
    MessageBoxWatcher boxes;
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QTRY_COMPARE(boxes.texts(), QStringList{QStringLiteral("Can not find file or Port is not integer")});
    QVERIFY(!form.checkRun()->isRunning());
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Start"));
}

void TestFormRun::failedSaveEndsTheRunCleanly()
{
    TFormStart &form = *form_;
    const QString folder = TestEnvironment::instance().path(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray proxy = scene_->proxyPort();
    const QString path = folder + QStringLiteral("/list.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.1\t" + proxy + "\n127.0.0.1\t" + proxy + "\n");
    file.close();
    form.FRes->setText(path);
    // The list must be in memory before its folder goes. Start then has no need to read the file,
    // and the run gets as far as its first save.
    QVERIFY(form.listLoaded());
    QVERIFY(QDir(folder).removeRecursively()); // the folder goes away under the run

    MessageBoxWatcher boxes;
    startAndWait();
    // Two rows but one box: the first failed save ends the run, so the second row brings no
    // further message.
    QTRY_COMPARE(boxes.seen().size(), 1);
    QVERIFY2(boxes.seen()[0].text.contains(path), qPrintable(boxes.seen()[0].text));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Start"));
    QVERIFY(form.BExit->isEnabled());
    QVERIFY(!form.Tray->isAnimated());
    QVERIFY(form.windowTitle().contains(QStringLiteral("- Stop: ")));
    // The first result is still there to see.
    QCOMPARE(cell(form, 0, ProxyTable::Verdict), QByteArray("anonymous"));
}

void TestFormRun::closingDuringRunStopsThenCloses()
{
    TFormStart &form = *form_;
    const QString path = loadList({scene_->proxyPort(), ProxyScene::portOf(scene_->silent)});
    form.RBEndAll->setChecked(true);
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.checkRun()->currentRow() == 1, 20000);
    form.close();
    QVERIFY(finished.wait(10000));
    // The window stays until the run has wound up, so it may still be visible when finished
    // arrives.
    QTRY_VERIFY(!form.isVisible());
    // "End of all" still saved the results.
    QCOMPARE(savedCell(path, 0, ProxyTable::Verdict), QByteArray("anonymous"));
    QVERIFY(!savedCell(path, 1, ProxyTable::Time).isEmpty());
}

void TestFormRun::statusPanelShowsClientEvents()
{
    TFormStart &form = *form_;
    // A host name instead of a numeric address gives the probe something to look up, hence
    // HostResolved as the first event.
    loadList({scene_->proxyPort()}, "localhost");
    // Read panel 0 each time the run reports, after the window has shown it.
    QStringList shown;
    connect(form.checkRun(), &vandrel::CheckRun::probeActivity, this, [&] { shown.append(form.SB->panelText(0)); });
    startAndWait();
    // value() gives an empty string if fewer events came, so a short list fails the comparison
    // instead of reading past its end.
    QCOMPARE(shown.value(0), QStringLiteral("HostResolved"));
    QCOMPARE(shown.value(1), QStringLiteral("Connect"));
    QVERIFY2(shown.contains(QStringLiteral("Disconnect")), qPrintable(shown.join(u',')));
    QCOMPARE(shown.last(), QString());
    QCOMPARE(form.SB->panelText(0), QString());
}

void TestFormRun::listWithNulIsNeverWritten()
{
    // Taken up to its NUL, the list would lose its later lines at the save.
    TFormStart &form = *form_;
    const QByteArray proxy = scene_->proxyPort();
    // The length 3 is needed to carry the NUL, at which a plain C string would end. It sits
    // between the second and third rows.
    const QByteArray text =
        "127.0.0.1\t" + proxy + "\r\n127.0.0.1\t" + proxy + QByteArray("\r\n\0", 3) + "127.0.0.1\t" + proxy + "\r\n";
    const QString path = writeTestFile(QStringLiteral("nul-list.txt"), text);
    MessageBoxWatcher boxes;
    form.FRes->setText(path);
    QTRY_COMPARE(boxes.texts(), QStringList{QStringLiteral("Can not find file or Port is not integer")});
    QVERIFY(!form.listLoaded());
    // With no list loaded, Start tries the file once more and is refused again, hence the second
    // box.
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QTRY_COMPARE(boxes.texts().size(), 2);
    QVERIFY(!form.checkRun()->isRunning());
    QCOMPARE(readTestFile(path), text);
}

void TestFormRun::furtherFieldsSurviveARun()
{
    TFormStart &form = *form_;
    const QByteArray proxy = scene_->proxyPort();
    // Fields three to five hold old results that the run must replace; the last two are not its
    // own and must stay. The lone \xe9 is not valid UTF-8, so it survives only if the bytes are
    // carried through unchanged.
    const QString path = writeTestFile(QStringLiteral("seven-fields.txt"),
                                       "127.0.0.1\t" + proxy
                                           + "\t10.9.9.9\tnon-anonymous\t99\tmy note\tsource \xe9\r\n"
                                             "127.0.0.1\t"
                                           + proxy + "\r\n");
    form.FRes->setText(path);
    QVERIFY(form.listLoaded());
    startAndWait();
    const QList<QByteArray> lines = readTestFile(path).split('\n');
    // Two lines, each with its line break, split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    const QList<QByteArray> first = lines[0].chopped(1).split('\t');
    QCOMPARE(first.size(), 7);
    QCOMPARE(first.mid(0, 4), (QList<QByteArray>{"127.0.0.1", proxy, "127.0.0.1", "anonymous"}));
    // Index 4, the time, is skipped because it differs from run to run.
    QCOMPARE(first.mid(5), (QList<QByteArray>{"my note", "source \xe9"}));
    QVERIFY(lines[1].endsWith("\tanonymous\t" + savedCell(path, 1, ProxyTable::Time) + "\t\r"));
}

void TestFormRun::gatewayRowsCannotBeRedirected()
{
    // Gateway rows that would, pasted into the URL, go to another host or
    // port, or carry a user name: none of them may reach any server.
    TFormStart &form = *form_;
    const QByteArray port = ProxyScene::portOf(scene_->gateway);
    // The same port in hexadecimal, 8080 for instance as $1f90. The list accepts this form, but
    // the request has to carry the decimal one.
    const QByteArray hexPort = '$' + QByteArray::number(scene_->gateway.port(), 16);
    // In order: a user part, then /, ? and #, each of which ends the host in a URL and would cut
    // off the port, then a host with a port of its own, port 0, and the hexadecimal port. The
    // first six must stay without any request.
    const QByteArray rows = "x:1@127.0.0.1\t" + port + "\r\n" + "127.0.0.1/\t" + port + "\r\n" + "127.0.0.1?\t" + port
        + "\r\n" + "127.0.0.1#\t" + port + "\r\n" + "127.0.0.1:" + port + "\t80\r\n" + "127.0.0.1\t0\r\n"
        + "127.0.0.1\t" + hexPort + "\r\n";
    const QString path = writeTestFile(QStringLiteral("gateways.txt"), rows);
    form.FRes->setText(path);
    QVERIFY(form.listLoaded());
    // Item 1 makes the run treat the rows as gateways instead of proxies.
    form.RGTest->setItemIndex(1);
    // The gateway also holds requests from earlier tests, so those are counted first and skipped
    // below.
    const int before = int(scene_->gateway.requests().size());
    startAndWait();

    // Only the last row, its port written in decimal, reached the gateway.
    const QList<HttpRequest> requests = scene_->gateway.requests().mid(before);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].header("Host"), "127.0.0.1:" + port);
    QCOMPARE(requests[0].header("Authorization"), QByteArray());
    for (int row = 0; row < 6; ++row) {
        QCOMPARE(cell(form, row, ProxyTable::IP), QByteArray());
        QCOMPARE(cell(form, row, ProxyTable::Verdict), QByteArray());
    }
    QCOMPARE(cell(form, 6, ProxyTable::Verdict), QByteArray("anonymous"));
}

void TestFormRun::latin1PageAndKey()
{
    // A page in Latin-1, and a key phrase and host name typed in the window.
    LoopbackHttpServer page(LoopbackHttpServer::status(200, "<h1>Caf\xe9 M\xfcller</h1>\nREMOTE_HOST=r\xe9seau.lan\n"));
    QVERIFY(page.listen());
    TFormStart &form = *form_;
    loadList({scene_->proxyPort()});
    form.EURL->setText(page.url(QStringLiteral("/")));
    // The same characters as in the page, where each accented letter is a single Latin-1 byte. The
    // key is found only if both sides are brought to one encoding.
    form.EKey->setText(QStringLiteral("Caf\u00e9 M\u00fcller"));
    form.EHostName->setText(QStringLiteral("nobody.lan"));
    startAndWait();
    QCOMPARE(cell(form, 0, ProxyTable::Verdict), QByteArray("anonymous"));
    // Only the host name changes between the two runs. It now equals the REMOTE_HOST the page
    // reports, which turns the verdict around and shows that the accented name was matched too.
    form.EHostName->setText(QStringLiteral("r\u00e9seau.lan"));
    startAndWait();
    QCOMPARE(cell(form, 0, ProxyTable::Verdict), QByteArray("non-anonymous"));
}

// Supplies main() with the application object widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_MAIN(TestFormRun)
#include "tst_formrun.moc"
