/*
 * Exercises the context menu of the proxy table, the dialog for parallel checks and timeout that
 * it opens, and the tooltips that explain a row's result. Some tests put a finished table straight
 * into the window; others run real checks against the local servers of ProxyScene and a proxy that
 * wants credentials. The servers start once and serve all tests, while init() builds a new window
 * with a fresh settings file for each run. Tests that prepare their own settings first destroy
 * that window, because its destructor writes to the same file.
 */
#include "core/check/checkrun.h"
#include "core/list/checksession.h"
#include "core/settings/settingsname.h"
#include "gui/filenameedit.h"
#include "gui/formstart.h"
#include "gui/parallelsdialog.h"
#include "gui/proxytablemenu.h"
#include "gui/proxytablemodel.h"
#include "gui/rowtooltip.h"
#include "modalwatcher.h"
#include "proxyscene.h"
#include "testenvironment.h"
#include "tinyproxyprocess.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <memory>

using namespace std::chrono_literals;
using vandrel::ProxyTable;

namespace {

QString settingsPath()
{
    return vandrel::settingsFilePath(QCoreApplication::applicationFilePath());
}

// Call it with no window alive: one destroyed later would write its own values over these bytes.
void writeSettingsFile(const QByteArray &bytes)
{
    QFile out(settingsPath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        qFatal("cannot write the settings file");
}

// The cells of one table row as raw bytes, in the order of the columns. The host may carry a
// scheme and credentials, and an empty cell means there is no such result.
struct Row
{
    QByteArray host, port, ip, verdict, time;
};

// A table as a finished run leaves it, put straight into the window.
void putTable(TFormStart &form, const QList<Row> &rows)
{
    ProxyTable table;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        // The row has to be there before its result cells can be set; appendRow() fills just host
        // and port.
        table.appendRow(rows[r].host, rows[r].port);
        table.setCell(r, ProxyTable::IP, rows[r].ip);
        table.setCell(r, ProxyTable::Verdict, rows[r].verdict);
        table.setCell(r, ProxyTable::Time, rows[r].time);
    }
    // The table is moved in, not copied. QVERIFY returns from this helper alone, so after a
    // failure the calling test runs on, although it is already marked as failed.
    QVERIFY(form.session()->setTable(std::move(table)));
}

// Which items of the menu are enabled, as one letter each: Copy, working,
// anonymous, the dialog, the direct fetch; "-" for a disabled one.
QString enabledItems(TProxyTableMenu &menu)
{
    // Brings the items up to date with the table, the current row and the run, so the answer holds
    // without the menu being opened. A result such as "c--pf" means that both copies of several
    // rows are disabled.
    menu.updateItems();
    QString items;
    const std::pair<QAction *, QChar> letters[] = {{menu.MCopy, QLatin1Char('c')},
                                                   {menu.MCopyWorking, QLatin1Char('w')},
                                                   {menu.MCopyAnonymous, QLatin1Char('a')},
                                                   {menu.MParallels, QLatin1Char('p')},
                                                   {menu.MFindAddress, QLatin1Char('f')}};
    for (const auto &[action, letter] : letters)
        items += action->isEnabled() ? letter : QLatin1Char('-');
    return items;
}

// Triggers the menu item and finds the dialog among the children of the window. Returns null when
// there is none or it does not appear, so callers check the pointer before they use it.
TParallelsDialog *openDialog(TFormStart &form)
{
    form.tableMenu()->updateItems();
    form.tableMenu()->MParallels->trigger();
    TParallelsDialog *dialog = form.findChild<TParallelsDialog *>();
    if (dialog && !QTest::qWaitForWindowExposed(dialog))
        return nullptr;
    return dialog;
}

} // namespace

// Makes the list usable as a test data column. The macro specialises a Qt template and so has to
// stand outside any namespace.
Q_DECLARE_METATYPE(QList<Row>)

class TestTableMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void disabledWhereTheyDoNotApply_data();
    void disabledWhereTheyDoNotApply();
    void dialogDisabledDuringARun();
    void opensByMouseAndKeys_data();
    void opensByMouseAndKeys();
    void copies();
    void dialogStoresOptions();
    void cancelChangesNothing();
    void badOptionsGiveDefaults_data();
    void badOptionsGiveDefaults();
    void readmeExampleReads();
    void tooltipsSayWhy();
    void tooltipShownOverARow();

private:
    // Started once in initTestCase() and shared by all tests: the test page, a working proxy, and
    // others that refuse or never answer.
    std::unique_ptr<ProxyScene> scene_;
    // A second proxy that accepts only user and secret, for the rows of tooltipsSayWhy() that fail
    // on credentials.
    std::unique_ptr<TinyProxyProcess> authProxy_;
    // Lives for one test or one data row; a test may destroy it early, and cleanup() then has
    // nothing left to do.
    std::unique_ptr<TFormStart> form_;
};

// When a server does not start, the check fails here and Qt Test skips all the tests, which could
// not work without it.
void TestTableMenu::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
    authProxy_ = std::make_unique<TinyProxyProcess>();
    authProxy_->requireCredentials("user", "secret");
    QVERIFY2(authProxy_->start(), qPrintable(authProxy_->errorString()));
}

void TestTableMenu::init()
{
    // Comes before the window is made, because the constructor reads this file.
    QFile::remove(settingsPath());
    form_ = std::make_unique<TFormStart>();
    // Shortens the waits: a proxy is given up after 1,800 ticks, which at 5 ms each is 9 seconds.
    form_->setTickInterval(5ms);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // With page address, key phrase and own IP filled in, a test can start a run by clicking the
    // button.
    form_->EURL->setText(scene_->judge.url(QStringLiteral("/judge")));
    form_->EKey->setText(QString::fromLatin1(ProxyScene::KeyPhrase));
    form_->EIP->setText(QStringLiteral("192.0.2.7"));
}

void TestTableMenu::cleanup()
{
    // Destroying the window writes the settings file once more; the next init() removes it.
    form_.reset();
}

void TestTableMenu::disabledWhereTheyDoNotApply_data()
{
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("enabled");

    QTest::newRow("the blank table") << QList<Row>{{}} << 0 << QStringLiteral("---pf");
    // A row exists, but Copy works on the current one, so it is disabled without one.
    QTest::newRow("no row current") << QList<Row>{{"127.0.0.1", "80", {}, {}, {}}} << -1 << QStringLiteral("---pf");
    QTest::newRow("rows without results")
        << QList<Row>{{"127.0.0.1", "80", {}, {}, {}}} << 0 << QStringLiteral("c--pf");
    // An IP or a time alone does not count as working; it takes a verdict.
    QTest::newRow("an IP and a time are not working")
        << QList<Row>{{"127.0.0.1", "80", "127.0.0.1", {}, "4"}, {"127.0.0.1", "81", {}, {}, "1801"}} << 1
        << QStringLiteral("c--pf");
    QTest::newRow("non-anonymous only") << QList<Row>{{"127.0.0.1", "80", "127.0.0.1", "non-anonymous", "4"}} << 0
                                        << QStringLiteral("cw-pf");
    // The anonymous row is the second and the current one the first, so the two larger copies must
    // go by the whole table and not by the current row.
    QTest::newRow("anonymous") << QList<Row>{{"127.0.0.1", "80", {}, {}, {}}, {"h", "1", "127.0.0.1", "anonymous", "2"}}
                               << 0 << QStringLiteral("cwapf");
}

void TestTableMenu::disabledWhereTheyDoNotApply()
{
    QFETCH(QList<Row>, rows);
    QFETCH(int, current);
    QFETCH(QString, enabled);

    TFormStart &form = *form_;
    putTable(form, rows);
    // With -1 no row is made current, which leaves the table as putTable() set it up.
    if (current >= 0)
        form.SGProxy->setCurrentIndex(form.proxyModel()->index(current, 0));
    // Taken for row 0 when no row is current, so the index stays valid; the rectangle is not used
    // in that case.
    const QRect cell = form.SGProxy->visualRect(form.proxyModel()->index(std::max(current, 0), 0));
    // Opened below the rows, the menu is for the current row.
    form.tableMenu()->popup(current >= 0 ? cell.center() : QPoint(1, form.SGProxy->viewport()->height() - 2));
    QVERIFY(form.tableMenu()->menu()->isVisible());
    QCOMPARE(enabledItems(*form.tableMenu()), enabled);
    form.tableMenu()->menu()->hide();
}

void TestTableMenu::dialogDisabledDuringARun()
{
    TFormStart &form = *form_;
    const QString path = writeTestFile(QStringLiteral("menu-run.txt"),
                                       "127.0.0.1\t" + scene_->proxyPort() + "\r\n127.0.0.1\t"
                                           + ProxyScene::portOf(scene_->silent) + "\r\n");
    form.FRes->setText(path);
    // Connected before the click, so the end of the run cannot be missed.
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    // Once row 1 is being checked, row 0 has its results, which the copies need. Row 1 is the
    // silent proxy, so the run stays busy long enough to look at the menu.
    QTRY_VERIFY_WITH_TIMEOUT(form.checkRun()->currentRow() == 1, 20000);
    // The copies read the table as it stands; the dialog waits for the end.
    form.tableMenu()->popup(form.SGProxy->visualRect(form.proxyModel()->index(1, 0)).center());
    QCOMPARE(enabledItems(*form.tableMenu()), QStringLiteral("cwa--"));
    form.tableMenu()->menu()->hide();
    // The same button stops the run; without this click the test would wait for the silent proxy
    // to time out.
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    QCOMPARE(enabledItems(*form.tableMenu()), QStringLiteral("cwapf"));
}

void TestTableMenu::opensByMouseAndKeys_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("right click") << QStringLiteral("mouse");
    QTest::newRow("Menu key") << QStringLiteral("menu");
    QTest::newRow("Shift+F10") << QStringLiteral("shiftF10");
}

void TestTableMenu::opensByMouseAndKeys()
{
    QFETCH(QString, how);

    TFormStart &form = *form_;
    putTable(form, {{"127.0.0.1", "80", {}, {}, {}}, {"127.0.0.2", "81", {}, {}, {}}, {"127.0.0.3", "82", {}, {}, {}}});
    form.activateWindow();
    // Key events go to the focus widget of the active window, so the key rows depend on this.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.SGProxy->setFocus();
    // The current row is the second while the pointer is over the third, so the copied text shows
    // which of them the menu served.
    form.SGProxy->setCurrentIndex(form.proxyModel()->index(1, 1));
    QMenu *menu = form.tableMenu()->menu();
    QVERIFY(!menu->isVisible());
    const QPoint third = form.SGProxy->visualRect(form.proxyModel()->index(2, 0)).center();
    if (how == QStringLiteral("mouse")) {
        // Through the window, as the system delivers a click.
        QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, form.SGProxy->viewport()->mapTo(&form, third));
    } else if (how == QStringLiteral("menu")) {
        // How the system hands on the Menu key: a context menu event from
        // the keyboard to the focus widget, at the pointer (here over the
        // third row), which the menu leaves for the current row.
        const QPoint at = form.SGProxy->viewport()->mapTo(form.SGProxy, third);
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, form.SGProxy->mapToGlobal(at));
        // The event below is sent by hand to SGProxy; this makes sure that it is also the widget
        // the system would choose.
        QCOMPARE(QApplication::focusWidget(), form.SGProxy);
        QApplication::sendEvent(form.SGProxy, &event);
    } else {
        QTest::keyClick(form.SGProxy, Qt::Key_F10, Qt::ShiftModifier);
    }
    // Waits, because a click that goes through the window may be handled later than the call that
    // sends it.
    QTRY_VERIFY(menu->isVisible());
    // A right click is for the row under the pointer, a key for the current one.
    form.tableMenu()->MCopy->trigger();
    menu->hide();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             how == QStringLiteral("mouse") ? QStringLiteral("127.0.0.3\t82") : QStringLiteral("127.0.0.2\t81"));
}

void TestTableMenu::copies()
{
    TFormStart &form = *form_;
    // Rows 2 and 5 have no verdict, and row 1 is working but not anonymous, so each copy has
    // something to leave out. One host is in Latin-1, another in UTF-8. The UTF-8 one is split
    // into two literals because the c that follows would otherwise be read as part of the hex
    // escape.
    putTable(form,
             {{"127.0.0.1", "8001", "127.0.0.1", "anonymous", "12"},
              {"bob:pa%40ss@10.0.0.1", "8002", "10.0.0.1", "non-anonymous", "3"},
              {"socks5://alice:x@127.0.0.3", "1080", {}, {}, "1801"},
              {"h\xe9te", "3128", "127.0.0.1", "anonymous", "5"},
              {"b\xc3\xbc"
               "cher.test",
               "8080", "127.0.0.4", "anonymous", "7"},
              {"127.0.0.5", "$50", "127.0.0.5", {}, "2"}});
    QClipboard *clipboard = QGuiApplication::clipboard();
    TProxyTableMenu &menu = *form.tableMenu();

    // Each row as it stands in the list: credentials, schemes and 8-bit
    // bytes included.
    const QStringList rows = {QStringLiteral("127.0.0.1\t8001"),
                              QStringLiteral("bob:pa%40ss@10.0.0.1\t8002"),
                              QStringLiteral("socks5://alice:x@127.0.0.3\t1080"),
                              QStringLiteral("h\u00e9te\t3128"),
                              QStringLiteral("b\u00fccher.test\t8080"),
                              QStringLiteral("127.0.0.5\t$50")};
    for (int row = 0; row < rows.size(); ++row) {
        // Opened over column 3, since any cell of a row must do; host and port are copied all the
        // same.
        menu.popup(form.SGProxy->visualRect(form.proxyModel()->index(row, 3)).center());
        menu.MCopy->trigger();
        menu.menu()->hide();
        // A single row is copied without a line end, whereas the copies of several rows end every
        // row with one.
        QCOMPARE(clipboard->text(), rows[row]);
    }
    // Rows 0, 1, 3 and 4 have a verdict, either one; the anonymous copy below drops row 1 as well.
    menu.MCopyWorking->trigger();
    QCOMPARE(clipboard->text(),
             rows[0] + QLatin1Char('\n') + rows[1] + QLatin1Char('\n') + rows[3] + QLatin1Char('\n') + rows[4]
                 + QLatin1Char('\n'));
    menu.MCopyAnonymous->trigger();
    QCOMPARE(clipboard->text(),
             rows[0] + QLatin1Char('\n') + rows[3] + QLatin1Char('\n') + rows[4] + QLatin1Char('\n'));
    // Nothing of it changed the table.
    QCOMPARE(form.proxyModel()->cell(1, ProxyTable::Host), QByteArrayView("bob:pa%40ss@10.0.0.1"));
}

void TestTableMenu::dialogStoresOptions()
{
    const QByteArray before = "; by hand\r\n[Data]\r\nURL=http://127.0.0.1:1/\r\nKey=k\r\nIP=\r\nHostName=\r\n"
                              "File=\r\nTest=0\r\nEachTest=1\r\nEndAll=0\r\nEachTime=0\r\n[Other]\r\nx=1\r\n";
    // The window from init() goes first, otherwise its destructor would replace the prepared file.
    form_.reset();
    writeSettingsFile(before);

    auto form = std::make_unique<TFormStart>();
    form->show();
    QCOMPARE(form->options().parallel, 1);
    TParallelsDialog *dialog = openDialog(*form);
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->EParallel->value(), 1);
    QCOMPARE(dialog->ETimeout->value(), 180);
    QCOMPARE(dialog->EParallel->minimum(), 1);
    QCOMPARE(dialog->EParallel->maximum(), 1000);
    QCOMPARE(dialog->ETimeout->minimum(), 1);
    QCOMPARE(dialog->ETimeout->maximum(), 180);
    dialog->EParallel->setValue(50);
    dialog->ETimeout->setValue(2);
    // Clicks the real button, so the path from the dialog to the options and the file is tested
    // along with it.
    dialog->Buttons->button(QDialogButtonBox::Ok)->click();
    // Waits for the dialog to be deleted, not just hidden, so that the next openDialog() cannot
    // find the old one.
    QTRY_VERIFY(!form->findChild<TParallelsDialog *>());
    QCOMPARE(form->options().parallel, 50);
    QCOMPARE(form->options().timeoutSeconds, 2);

    // In the file at once, beside the nine keys, which are as they were.
    const QByteArray stored = readTestFile(settingsPath());
    // Read while the window is still open. The missing [Options] section goes to the end after a
    // blank line and takes over the CRLF of the file; the comment and [Other] stay as they were.
    QCOMPARE(stored, before + "\r\n[Options]\r\nParallel=50\r\nTimeout=2\r\n");
    form.reset();
    // Closing writes the nine keys, unchanged, and the options again as they are.
    QCOMPARE(readTestFile(settingsPath()), stored);

    // Read back at the next start.
    form = std::make_unique<TFormStart>();
    form->show();
    QCOMPARE(form->options().parallel, 50);
    QCOMPARE(form->options().timeoutSeconds, 2);
    dialog = openDialog(*form);
    QVERIFY(dialog);
    QCOMPARE(dialog->EParallel->value(), 50);
    QCOMPARE(dialog->ETimeout->value(), 2);
    // Dismissed without OK, so the stored options stay.
    dialog->reject();
}

void TestTableMenu::cancelChangesNothing()
{
    TFormStart &form = *form_;
    TParallelsDialog *dialog = openDialog(form);
    QVERIFY(dialog);
    dialog->EParallel->setValue(9);
    dialog->Buttons->button(QDialogButtonBox::Cancel)->click();
    QTRY_VERIFY(!form.findChild<TParallelsDialog *>());
    QCOMPARE(form.options().parallel, 1);
    // Opening the window writes nothing and Cancel must not either, so there is no file until the
    // window is destroyed.
    QVERIFY(!QFile::exists(settingsPath()));
    form_.reset();
    // Options left at their defaults are not written: the file made at the end has the keys of
    // [Data] alone.
    QVERIFY(!readTestFile(settingsPath()).contains("[Options]"));
}

void TestTableMenu::badOptionsGiveDefaults_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<int>("timeout");

    QTest::newRow("not numbers") << QByteArray("Parallel=fast\nTimeout=soon\n") << 1 << 180;
    QTest::newRow("out of range") << QByteArray("Parallel=0\nTimeout=600\n") << 1 << 180;
    // Each option is judged by itself: 20 is kept beside a bad timeout. A bad value is replaced by
    // the default and not by the nearest limit, so -3 gives 180 and not 1.
    QTest::newRow("one of each") << QByteArray("Parallel=20\nTimeout=-3\n") << 20 << 180;
}

void TestTableMenu::badOptionsGiveDefaults()
{
    QFETCH(QByteArray, options);
    QFETCH(int, parallel);
    QFETCH(int, timeout);

    form_.reset();
    const QByteArray before = "[Data]\nURL=http://\nKey=\nIP=\nHostName=\nFile=\nTest=0\nEachTest=1\nEndAll=0\n"
                              "EachTime=0\n\n[Options]\n"
        + options;
    // The bad lines are part of the expected file too: reading them as defaults must not correct
    // them on disk.
    writeSettingsFile(before);
    auto form = std::make_unique<TFormStart>();
    QCOMPARE(form->options().parallel, parallel);
    QCOMPARE(form->options().timeoutSeconds, timeout);
    TParallelsDialog *dialog = openDialog(*form);
    QVERIFY(dialog);
    QCOMPARE(dialog->EParallel->value(), parallel);
    QCOMPARE(dialog->ETimeout->value(), timeout);
    // Accepting the dialog could store the defaults, so it is dismissed to leave the file alone.
    dialog->reject();
    form.reset();
    // Nothing changed, so nothing was written over.
    QCOMPARE(readTestFile(settingsPath()), before);
}

void TestTableMenu::readmeExampleReads()
{
    // The README's [Options] block, as a user would paste it below [Data].
    const QByteArray readme = readTestFile(QStringLiteral(VANDREL_SOURCE_DIR "/README.md"));
    const QByteArray fence = "```ini\n[Options]\n";
    const qsizetype start = readme.indexOf(fence);
    QVERIFY(start >= 0);
    // The search starts behind the opening fence, which would otherwise be found again as the
    // closing one.
    const qsizetype end = readme.indexOf("```", start + fence.size());
    QVERIFY(end > start);
    // The three backticks, the word ini and the line break are 7 characters. Skipping them keeps
    // the [Options] line, and the length ends just before the closing fence.
    const QByteArray example = readme.mid(start + 7, end - start - 7);
    form_.reset();
    writeSettingsFile("[Data]\nURL=http://\n\n" + example);
    TFormStart form;
    // These numbers repeat the example in the README and have to be changed together with it.
    QCOMPARE(form.options().parallel, 200);
    QCOMPARE(form.options().timeoutSeconds, 2);
}

void TestTableMenu::tooltipsSayWhy()
{
    TFormStart &form = *form_;
    // 1,800 ticks of 1 ms: the silent proxy is given up after 1.8 s.
    form.setTickInterval(1ms);
    // Five rows for five outcomes, in this order: connection refused, no answer, a working proxy,
    // credentials wanted but none given, and wrong credentials. The checks below rely on these row
    // numbers.
    const QByteArray list = "127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n127.0.0.1\t"
        + ProxyScene::portOf(scene_->silent) + "\r\n127.0.0.1\t" + scene_->proxyPort() + "\r\n127.0.0.1\t"
        + QByteArray::number(authProxy_->port()) + "\r\nuser:wrong@127.0.0.1\t" + QByteArray::number(authProxy_->port())
        + "\r\n";
    form.FRes->setText(writeTestFile(QStringLiteral("tooltips.txt"), list));
    // The list is only named and no run has started, so there is nothing to explain yet.
    QCOMPARE(form.rowTooltip()->text(0), QString());
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QVERIFY(finished.wait(60000));

    const QString refused = QStringLiteral("127.0.0.1 port %1\nrefused: the connection to the proxy was refused or "
                                           "failed\ntried as an HTTP proxy")
                                .arg(scene_->refusedPort);
    QCOMPARE(form.rowTooltip()->text(0), refused);
    QCOMPARE(form.rowTooltip()->text(1),
             QStringLiteral("127.0.0.1 port %1\nno answer within 1.8 s\ntried as an HTTP "
                            "proxy")
                 .arg(scene_->silent.port()));
    // The first arg() fills %1 with the port and the second fills %2 with the address that the
    // test page saw.
    QCOMPARE(form.rowTooltip()->text(2),
             QStringLiteral("127.0.0.1 port %1\nthe test page came back with your key phrase: anonymous\n"
                            "anonymous: a header showed that a proxy passed the request on\n"
                            "the test page saw it come from %2\ntried as an HTTP proxy")
                 .arg(scene_->tinyproxy.port())
                 .arg(TinyProxyProcess::outgoingAddress()));
    QCOMPARE(form.rowTooltip()->text(3),
             QStringLiteral("127.0.0.1 port %1\nthe proxy wants credentials, or other ones than it got\n"
                            "tried as an HTTP proxy")
                 .arg(authProxy_->port()));
    // Wrong credentials: tinyproxy answers 401 with a page of its own. The
    // password is never shown.
    const QString wrong = form.rowTooltip()->text(4);
    // The user name stays readable and the password becomes three asterisks.
    QVERIFY2(wrong.startsWith(QStringLiteral("user:***@127.0.0.1 port %1\n").arg(authProxy_->port())),
             qPrintable(wrong));
    // Looks through the whole text, so the password must not turn up in a later line either.
    QVERIFY2(!wrong.contains(QStringLiteral("wrong")), qPrintable(wrong));
    // Beyond the table: no tooltip.
    QCOMPARE(form.rowTooltip()->text(5), QString());

    // The next load reads the rows back without their results, and so
    // without the words.
    form.LoadList(form.FRes->text());
    // Row 2 had the longest text before, so an empty one shows that the results went with the
    // reload.
    QCOMPARE(form.rowTooltip()->text(2), QString());
}

void TestTableMenu::tooltipShownOverARow()
{
    TFormStart &form = *form_;
    form.FRes->setText(writeTestFile(QStringLiteral("tooltip-one.txt"),
                                     "127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n"));
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QVERIFY(finished.wait(30000));

    QWidget *viewport = form.SGProxy->viewport();
    // Column 2 is a result cell, which shows that the tooltip belongs to the row and not just to
    // the host.
    const QPoint at = form.SGProxy->visualRect(form.proxyModel()->index(0, 2)).center();
    // Sent straight to the viewport, so the test does not depend on the pointer or the hover
    // delay.
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), form.rowTooltip()->text(0));
    QVERIFY(QToolTip::text().contains(QStringLiteral("refused")));
    // The tooltip is shared by the whole program, so it is put away before the next window comes
    // up.
    QToolTip::hideText();
}

QTEST_MAIN(TestTableMenu)
#include "tst_tablemenu.moc"
