#include "controltext.h"
#include "core/check/checkrun.h"
#include "core/list/checksession.h"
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
#include "tablerows.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using vandrel::ProxyTable;

namespace {

QString cellText(const TFormStart &form, int row, int column)
{
    return form.SGProxy->model()->index(row, column).data().toString();
}

QStringList columnWidths(const QTableView *view)
{
    QStringList widths;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        widths.append(QString::number(view->columnWidth(c)));
    return widths;
}

const QString BlankRow = QStringLiteral("\t\t\t\t");
const QString LoadError = QStringLiteral("Can not find file or Port is not integer");

} // namespace

class TestFormStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void window();
    void controls_data();
    void controls();
    void tabOrder();
    void keyboardWalksTheTabOrder_data();
    void keyboardWalksTheTabOrder();
    void radioGroupsByKeyboard();
    void proxyTable();
    void statusBar();
    void activationWidensKeyAndUrl();
    void minimiseAndRestoreKeepWidths();
    void exitClosesWindow();

    void loadList_data();
    void loadList();
    void failedLoadDiscardsEarlierRows();
    void largeListLoads();
    void emptyNameChangesNothing();
    void typingLoadsOnEveryKeystroke();
    void browsePicksFile();
    void saveListWritesTable();
    void saveListFailureThrows();

private:
    std::unique_ptr<TFormStart> form_;
};

void TestFormStart::init()
{
    // Every test starts as a first start, with no settings from the last one.
    QFile::remove(vandrel::settingsFilePath(QCoreApplication::applicationFilePath()));
    form_ = std::make_unique<TFormStart>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestFormStart::cleanup()
{
    form_.reset();
}

void TestFormStart::window()
{
    TFormStart &form = *form_;
    QCOMPARE(form.objectName(), QStringLiteral("FormStart"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Vandrel"));
    QCOMPARE(form.size(), QSize(514, 368));
    QCOMPARE(form.minimumSize(), QSize(514, 368));
    QCOMPARE(form.maximumSize(), QSize(514, 368));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.listLoaded(), false);

    const QRect screen = form.screen()->availableGeometry();
    QVERIFY2(qAbs(form.geometry().center().x() - screen.center().x()) <= 1, "not centred across");
    QVERIFY2(qAbs(form.geometry().center().y() - screen.center().y()) <= 1, "not centred down");
}

void TestFormStart::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // width or height -1: only the position is laid down
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("checked"); // -1: not a check box

    const auto row = [](const char *name, const char *kind, const char *parent, QRect geometry, const char *caption,
                        bool enabled = true, int checked = -1) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent)
                            << geometry << QString::fromLatin1(caption) << enabled << checked;
    };
    row("Panel1", "QFrame", "FormStart", {0, 0, 514, 113}, "");
    row("GroupBox1", "QGroupBox", "Panel1", {4, 3, 293, 34}, " Save ");
    row("RBEachTest", "QRadioButton", "GroupBox1", {4, 12, 69, 17}, "After each", true, 1);
    row("RBEndAll", "QRadioButton", "GroupBox1", {86, 12, 65, 17}, "End of all", true, 0);
    row("RBEachTime", "QRadioButton", "GroupBox1", {164, 12, 49, 17}, "Each", true, 0);
    row("ETimeSave", "QLineEdit", "GroupBox1", {218, 10, 33, 21}, "60", false);
    row("UDTimeSave", "TUpDown", "GroupBox1", {251, 10, 12, 21}, "", false);
    row("LTimeSave", "QLabel", "GroupBox1", {268, 14, 19, 13}, "min.", false);
    row("RGTest", "TRadioGroup", "Panel1", {299, 3, 210, 34}, " Test ");
    row("Label2", "QLabel", "Panel1", {14, 44, -1, -1}, "File");
    row("FRes", "TFilenameEdit", "Panel1", {32, 40, 265, 20}, "");
    row("Label3", "QLabel", "Panel1", {303, 44, -1, -1}, "HostName");
    row("EHostName", "QLineEdit", "Panel1", {356, 40, 151, 21}, "");
    row("Label1", "QLabel", "Panel1", {12, 68, -1, -1}, "Key");
    row("EKey", "QLineEdit", "Panel1", {32, 63, -1, 21}, ""); // width: see activationWidensKeyAndUrl
    row("Label6", "QLabel", "Panel1", {341, 64, -1, -1}, "IP");
    row("EIP", "QLineEdit", "Panel1", {356, 63, 151, 21}, "");
    row("Label4", "QLabel", "Panel1", {8, 88, -1, -1}, "URL");
    row("EURL", "QLineEdit", "Panel1", {32, 86, -1, 21}, "http://");
    row("BStartStop", "QPushButton", "Panel1", {355, 87, 48, 19}, "Start");
    row("BAbout", "QPushButton", "Panel1", {406, 87, 48, 19}, "About");
    row("BExit", "QPushButton", "Panel1", {458, 87, 47, 19}, "Exit");
    row("SGProxy", "QTableView", "FormStart", {0, 113, 514, 236}, "");
    row("SB", "TStatusBar", "FormStart", {0, 349, 514, 19}, "");
}

void TestFormStart::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(int, checked);

    auto *widget = form_->findChild<QWidget *>(name);
    QVERIFY2(widget, "no such control");
    QVERIFY2(widget->inherits(kind.toLatin1().constData()), widget->metaObject()->className());
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QVERIFY(widget->isVisible());

    QCOMPARE(widget->pos(), geometry.topLeft());
    if (geometry.width() >= 0)
        QCOMPARE(widget->width(), geometry.width());
    if (geometry.height() >= 0)
        QCOMPARE(widget->height(), geometry.height());

    QCOMPARE(controlText(widget), caption);

    QCOMPARE(widget->isEnabled(), enabled);
    if (checked >= 0)
        QCOMPARE(qobject_cast<QAbstractButton *>(widget)->isChecked(), checked == 1);
}

void TestFormStart::tabOrder()
{
    TFormStart &form = *form_;
    // The interval controls are disabled at start-up and keep their place.
    const QStringList expected = {QStringLiteral("EKey"),           QStringLiteral("EIP"),
                                  QStringLiteral("EURL"),           QStringLiteral("FRes"),
                                  QStringLiteral("EHostName"),      QStringLiteral("BStartStop"),
                                  QStringLiteral("BAbout"),         QStringLiteral("BExit"),
                                  QStringLiteral("RGTest/Proxy"),   QStringLiteral("RGTest/Delegate"),
                                  QStringLiteral("RGTest/Chained"), QStringLiteral("RBEachTest"),
                                  QStringLiteral("RBEndAll"),       QStringLiteral("RBEachTime"),
                                  QStringLiteral("ETimeSave"),      QStringLiteral("UDTimeSave"),
                                  QStringLiteral("SGProxy")};
    QStringList chain;
    QWidget *w = form.EKey;
    do {
        // A radio button is a stop only while it is its group's checked one.
        if ((w->focusPolicy() & Qt::TabFocus) || qobject_cast<QRadioButton *>(w)) {
            if (auto *radio = qobject_cast<QRadioButton *>(w); radio && radio->parentWidget() == form.RGTest)
                chain.append(QStringLiteral("RGTest/") + radio->text());
            else
                chain.append(w->objectName());
        }
        w = w->nextInFocusChain();
    } while (w != form.EKey && chain.size() < 40);
    QCOMPARE(chain, expected);
}

void TestFormStart::keyboardWalksTheTabOrder_data()
{
    QTest::addColumn<bool>("eachTime"); // "Each" checked, and the interval open to edits
    QTest::addColumn<QStringList>("stops");

    // A radio group is one stop: its checked button.
    const QStringList head = {QStringLiteral("EKey"),   QStringLiteral("EIP"),       QStringLiteral("EURL"),
                              QStringLiteral("FRes"),   QStringLiteral("EHostName"), QStringLiteral("BStartStop"),
                              QStringLiteral("BAbout"), QStringLiteral("BExit")};
    QTest::newRow("After each") << false
                                << head
            + QStringList{QStringLiteral("Delegate"), QStringLiteral("RBEachTest"), QStringLiteral("SGProxy")};
    QTest::newRow("Each, with the interval") << true
                                             << head
            + QStringList{QStringLiteral("Delegate"), QStringLiteral("RBEachTime"), QStringLiteral("ETimeSave"),
                          QStringLiteral("UDTimeSave"), QStringLiteral("SGProxy")};
}

void TestFormStart::keyboardWalksTheTabOrder()
{
    QFETCH(bool, eachTime);
    QFETCH(QStringList, stops);

    // Settings as a user leaves them: "Delegate", and a save policy.
    form_.reset();
    const QString ini = vandrel::settingsFilePath(QCoreApplication::applicationFilePath());
    QFile out(ini);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(eachTime ? "[Data]\nTest=1\nEachTest=0\nEachTime=1\n" : "[Data]\nTest=1\n");
    out.close();
    form_ = std::make_unique<TFormStart>();
    TFormStart &form = *form_;
    form.session()->setTable(vandrel::parseProxyList("a\t1\r\nb\t2\r\n"));
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    const auto focusName = [] {
        const QWidget *w = QApplication::focusWidget();
        if (!w)
            return QStringLiteral("<none>");
        if (const auto *radio = qobject_cast<const QRadioButton *>(w); radio && radio->objectName().isEmpty())
            return radio->text();
        return w->objectName();
    };
    form.EKey->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focusName(), QStringLiteral("EKey"));

    // Forward through every stop and round to the first again; inside the
    // table, the arrows move between cells and focus stays.
    QStringList forward{focusName()};
    for (qsizetype i = 0; i < stops.size(); ++i) {
        if (focusName() == QStringLiteral("SGProxy")) {
            QTest::keyClick(form.SGProxy, Qt::Key_Down);
            QTest::keyClick(form.SGProxy, Qt::Key_Right);
            QCOMPARE(focusName(), QStringLiteral("SGProxy"));
            QCOMPARE(form.SGProxy->currentIndex().column(), 1);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward.append(focusName());
    }
    QCOMPARE(forward, stops + QStringList{stops.first()});

    // And back.
    QStringList backward{focusName()};
    for (qsizetype i = 0; i < stops.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.append(focusName());
    }
    QStringList reversed = stops;
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(backward, QStringList{stops.first()} + reversed);
}

void TestFormStart::radioGroupsByKeyboard()
{
    TFormStart &form = *form_;
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // The arrows reach the unchecked buttons of a group, and check them as
    // they go.
    form.RGTest->button(0)->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form.RGTest->button(0));
    QTest::keyClick(form.RGTest->button(0), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), form.RGTest->button(1));
    QCOMPARE(form.RGTest->itemIndex(), 1);
    // Tab leaves the group from there, Shift+Tab comes back to its checked
    // button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.RBEachTest);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), form.RGTest->button(1));

    // Space checks the button that has the focus.
    form.RBEndAll->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form.RBEndAll);
    QVERIFY(!form.RBEndAll->isChecked());
    QTest::keyClick(form.RBEndAll, Qt::Key_Space);
    QVERIFY(form.RBEndAll->isChecked());
    QVERIFY(!form.RBEachTest->isChecked());
    QTest::keyClick(form.RBEndAll, Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), form.RBEachTest);
    QVERIFY(form.RBEachTest->isChecked());
}

void TestFormStart::proxyTable()
{
    const QTableView *grid = form_->SGProxy;
    const QAbstractItemModel *model = grid->model();
    QCOMPARE(model->columnCount(), 5);
    QStringList titles;
    for (int c = 0; c < 5; ++c)
        titles.append(model->headerData(c, Qt::Horizontal).toString());
    QCOMPARE(titles,
             (QStringList{QStringLiteral("Host name"), QStringLiteral("Port"), QStringLiteral("IP"),
                          QStringLiteral("Proxy"), QStringLiteral("Time")}));
    QVERIFY(grid->horizontalHeader()->isVisible());
    QVERIFY(!grid->verticalHeader()->isVisible());
    QCOMPARE(shownRows(form_->SGProxy->model()), QStringList{BlankRow});

    QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 17);
    QCOMPARE(grid->rowHeight(0), 17);
    QVERIFY(grid->showGrid());
    QCOMPARE(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(grid->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectItems);
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsEditable));
    for (const QHeaderView *header : {grid->horizontalHeader(), grid->verticalHeader()})
        for (int s = 0; s < header->count(); ++s)
            QCOMPARE(header->sectionResizeMode(s), QHeaderView::Fixed);

    // FormResize: the rest less 25 goes to the host column.
    QCOMPARE(columnWidths(grid),
             (QStringList{QStringLiteral("229"), QStringLiteral("40"), QStringLiteral("90"), QStringLiteral("90"),
                          QStringLiteral("40")}));
}

void TestFormStart::statusBar()
{
    const TStatusBar *sb = form_->SB;
    QCOMPARE(sb->panelText(0), QString());
    QCOMPARE(sb->panelText(1), QString());
    QCOMPARE(sb->panelWidth(0), 100);
    auto *last = sb->findChild<QWidget *>(QStringLiteral("Panel1"));
    QVERIFY(last);
    QCOMPARE(last->geometry().right(), sb->width() - 1);
    QVERIFY(!form_->checkRun()->isRunning());
    QVERIFY(!form_->Tray->isAnimated());
    QVERIFY(!form_->Tray->isVisible());
    QCOMPARE(form_->Tray->frameCount(), 4);
}

void TestFormStart::activationWidensKeyAndUrl()
{
    TFormStart &form = *form_;
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.EKey->width(), 301);
    QCOMPARE(form.EURL->width(), 301);

    // Every later activation widens them again.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form.EKey->resize(265, 21);
    form.EURL->resize(265, 21);
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(form.EKey->width(), 301);
    QCOMPARE(form.EURL->width(), 301);
}

void TestFormStart::minimiseAndRestoreKeepWidths()
{
    TFormStart &form = *form_;
    form.SGProxy->setColumnWidth(0, 10);
    form.SB->setPanelWidth(0, 150);
    form.showMinimized();
    form.showNormal();
    QTRY_COMPARE(form.SB->panelWidth(0), 100);
    QCOMPARE(columnWidths(form.SGProxy),
             (QStringList{QStringLiteral("229"), QStringLiteral("40"), QStringLiteral("90"), QStringLiteral("90"),
                          QStringLiteral("40")}));
}

void TestFormStart::exitClosesWindow()
{
    QVERIFY(form_->isVisible());
    QTest::mouseClick(form_->BExit, Qt::LeftButton);
    QTRY_VERIFY(!form_->isVisible());
}

void TestFormStart::loadList_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("loaded");

    QTest::newRow("three proxies") << QByteArray("proxy.example\t80\r\n10.0.0.2\t3128\r\n10.0.0.3\t8080\r\n")
                                   << QStringList{QStringLiteral("proxy.example\t80\t\t\t"),
                                                  QStringLiteral("10.0.0.2\t3128\t\t\t"),
                                                  QStringLiteral("10.0.0.3\t8080\t\t\t")}
                                   << QStringLiteral("Checked 0 of 3 it is 0%") << true;
    QTest::newRow("results are dropped") << QByteArray("a\t1\t10.0.0.1\tanonymous\t37\t\r\n")
                                         << QStringList{QStringLiteral("a\t1\t\t\t")}
                                         << QStringLiteral("Checked 0 of 1 it is 0%") << true;
    QTest::newRow("8-bit host shows byte for byte")
        << QByteArray("pr\xf6xy\t$32\r\n") << QStringList{QString::fromLatin1("pr\xf6xy\t$32\t\t\t")}
        << QStringLiteral("Checked 0 of 1 it is 0%") << true;
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringLiteral("Checked 0 of 0 it is 0%") << true;
    // A password shows as "***", as vandrel-check prints it; the table, and
    // so the file a save writes, keeps the entry whole.
    QTest::newRow("password hidden") << QByteArray("socks5://bob:s3cret@10.0.0.9\t1080\r\nbob@10.0.0.8\t80\r\n")
                                     << QStringList{QStringLiteral("socks5://bob:***@10.0.0.9\t1080\t\t\t"),
                                                    QStringLiteral("bob@10.0.0.8\t80\t\t\t")}
                                     << QStringLiteral("Checked 0 of 2 it is 0%") << true;
    QTest::newRow("bad port") << QByteArray("a\t1\r\nb\t80 \r\n") << QStringList{BlankRow}
                              << QStringLiteral("Checked 0 of 0 it is 0%") << false;
    QTest::newRow("line without TAB") << QByteArray("a\t1\r\nb\r\n") << QStringList{BlankRow}
                                      << QStringLiteral("Checked 0 of 0 it is 0%") << false;
}

void TestFormStart::loadList()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    QFETCH(bool, loaded);

    const QString path = writeTestFile(QStringLiteral("list.txt"), bytes);
    MessageBoxWatcher boxes;
    form_->FRes->setText(path);
    QCOMPARE(shownRows(form_->SGProxy->model()), rows);
    QCOMPARE(form_->SB->panelText(1), status);
    QCOMPARE(form_->listLoaded(), loaded);
    if (loaded) {
        QCOMPARE(boxes.seen().size(), 0);
        QCOMPARE(vandrel::formatProxyList(form_->proxyModel()->table()),
                 vandrel::formatProxyList(vandrel::parseProxyList(bytes)));
        return;
    }
    QCOMPARE(boxes.texts(), QStringList{LoadError});
    const MessageBoxWatcher::Seen &box = boxes.seen().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box.modal);
}

void TestFormStart::failedLoadDiscardsEarlierRows()
{
    TFormStart &form = *form_;
    form.FRes->setText(writeTestFile(QStringLiteral("good.txt"), "a\t1\r\nb\t2\r\n"));
    QCOMPARE(form.proxyModel()->rowCount(), 2);
    QVERIFY(form.listLoaded());

    MessageBoxWatcher boxes;
    form.FRes->setText(TestEnvironment::instance().path(QStringLiteral("no-such-file.txt")));
    QCOMPARE(boxes.texts(), QStringList{LoadError});
    QCOMPARE(shownRows(form.SGProxy->model()), QStringList{BlankRow});
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 0 of 0 it is 0%"));
    QVERIFY(!form.listLoaded());

    // A folder is no list either.
    form.FRes->setText(TestEnvironment::instance().path());
    QCOMPARE(boxes.seen().size(), 2);
}

void TestFormStart::largeListLoads()
{
    constexpr int Lines = 200000;
    QByteArray bytes;
    for (int i = 0; i < Lines; ++i)
        bytes += "10." + QByteArray::number(i >> 16) + '.' + QByteArray::number((i >> 8) & 255) + '.'
            + QByteArray::number(i & 255) + '\t' + QByteArray::number(1024 + i % 60000) + "\r\n";
    TFormStart &form = *form_;
    form.FRes->setText(writeTestFile(QStringLiteral("large.txt"), bytes));
    QVERIFY(form.listLoaded());
    QCOMPARE(form.SGProxy->model()->rowCount(), Lines);
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 0 of 200000 it is 0%"));
    QCOMPARE(cellText(form, Lines - 1, ProxyTable::Host), QStringLiteral("10.3.13.63"));
    QCOMPARE(cellText(form, Lines - 1, ProxyTable::Port), QString::number(1024 + (Lines - 1) % 60000));

    form.SGProxy->scrollToBottom();
    QTRY_VERIFY(form.SGProxy->indexAt(QPoint(5, form.SGProxy->viewport()->height() - 3)).row() == Lines - 1);
}

void TestFormStart::emptyNameChangesNothing()
{
    TFormStart &form = *form_;
    form.FRes->setText(writeTestFile(QStringLiteral("one.txt"), "a\t1\r\n"));
    MessageBoxWatcher boxes;
    form.FRes->clear();
    QCOMPARE(shownRows(form.SGProxy->model()), QStringList{QStringLiteral("a\t1\t\t\t")});
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 0 of 1 it is 0%"));
    QVERIFY(form.listLoaded());
    form.LoadList(QString());
    QVERIFY(form.listLoaded());
    QCOMPARE(boxes.seen().size(), 0);
}

void TestFormStart::typingLoadsOnEveryKeystroke()
{
    TFormStart &form = *form_;
    const QString path = writeTestFile(QStringLiteral("typed.txt"), "typed.example\t8080\r\n");
    MessageBoxWatcher boxes;
    form.FRes->setFocus();
    QTest::keyClicks(form.FRes, path);
    QCOMPARE(form.FRes->text(), path);
    // Every prefix names a missing file or a folder, the whole path the list.
    QCOMPARE(boxes.seen().size(), path.size() - 1);
    QCOMPARE(shownRows(form.SGProxy->model()), QStringList{QStringLiteral("typed.example\t8080\t\t\t")});
    QVERIFY(form.listLoaded());
}

void TestFormStart::browsePicksFile()
{
    TFormStart &form = *form_;
    const QString path = writeTestFile(QStringLiteral("browsed.txt"), "b.example\t3128\r\n");
    form.FRes->browseAction()->trigger();
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = form.findChild<QFileDialog *>(QStringLiteral("BrowseDialog"))) != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("All files (*)")});
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept();
    QCOMPARE(form.FRes->text(), path);
    QCOMPARE(shownRows(form.SGProxy->model()), QStringList{QStringLiteral("b.example\t3128\t\t\t")});
}

void TestFormStart::saveListWritesTable()
{
    TFormStart &form = *form_;
    const QString path = writeTestFile(QStringLiteral("save.txt"), "a.example\t80\r\nb.example\t8080\r\n");
    form.FRes->setText(path);
    form.session()->table().setCell(0, ProxyTable::IP, "10.0.0.1");
    form.session()->table().setCell(0, ProxyTable::Verdict, "anonymous");
    form.session()->table().setCell(0, ProxyTable::Time, "37");
    QCOMPARE(cellText(form, 0, ProxyTable::Verdict), QStringLiteral("anonymous"));
    form.SaveList();

    QCOMPARE(readTestFile(path), QByteArray("a.example\t80\t10.0.0.1\tanonymous\t37\t\r\nb.example\t8080\t\t\t\t\r\n"));
}

void TestFormStart::saveListFailureThrows()
{
    TFormStart &form = *form_;
    form.FRes->setText(writeTestFile(QStringLiteral("keep.txt"), "a\t1\r\n"));
    MessageBoxWatcher boxes;
    const QString unwritable = TestEnvironment::instance().path(QStringLiteral("no-dir/keep.txt"));
    form.FRes->setText(unwritable); // fails to load: the one message
    QVERIFY_THROWS_EXCEPTION(vandrel::ListFileError, form.SaveList());
    QVERIFY(!QFile::exists(unwritable));
}

QTEST_MAIN(TestFormStart)
#include "tst_formstart.moc"
