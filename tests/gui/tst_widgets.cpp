#include "core/list/checksession.h"
#include "gui/proxytablemodel.h"
#include "gui/proxytableview.h"
#include "gui/radiogroup.h"
#include "gui/trayicon.h"
#include "gui/updown.h"

#include <QCursor>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

using vandrel::ProxyTable;

class TestWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void upDownSteps_data();
    void upDownSteps();
    void upDownFollowsTypedNumber_data();
    void upDownFollowsTypedNumber();
    void upDownButtonsAndKeys();
    void radioGroupRange_data();
    void radioGroupRange();
    void trayCyclesFramesOnlyWhileAnimated();
    void modelShowsCellsAndReportsChanges();
    void tableViewFetchesMoreAtTheBottom();
    void tableViewRowUnderThePointerFollowsTheScroll();
};

void TestWidgets::upDownSteps_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("steps"); // positive: up, negative: down
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("end");

    QTest::newRow("up one") << 60 << 1 << false << 61;
    QTest::newRow("down one") << 60 << -1 << false << 59;
    QTest::newRow("stops at the maximum") << 99 << 3 << false << 100;
    QTest::newRow("stops at the minimum") << 1 << -3 << false << 0;
    QTest::newRow("wraps past the maximum") << 100 << 1 << true << 0;
    QTest::newRow("wraps past the minimum") << 0 << -1 << true << 100;
}

void TestWidgets::upDownSteps()
{
    QFETCH(int, start);
    QFETCH(int, steps);
    QFETCH(bool, wrap);
    QFETCH(int, end);

    QLineEdit edit;
    TUpDown upDown;
    upDown.setRange(0, 100);
    upDown.setWrap(wrap);
    upDown.setPosition(start);
    upDown.setAssociate(&edit);
    QCOMPARE(edit.text(), QString::number(start));
    for (int i = 0; i < qAbs(steps); ++i)
        steps > 0 ? upDown.stepUp() : upDown.stepDown();
    QCOMPARE(upDown.position(), end);
    QCOMPARE(edit.text(), QString::number(end));
}

void TestWidgets::upDownFollowsTypedNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("position");

    QTest::newRow("a number in range") << QStringLiteral("15") << 15;
    QTest::newRow("zero") << QStringLiteral("0") << 0;
    QTest::newRow("above the maximum") << QStringLiteral("250") << 100;
    QTest::newRow("below the minimum") << QStringLiteral("-4") << 0;
    QTest::newRow("not a number") << QStringLiteral("abc") << 60;
    QTest::newRow("empty") << QString() << 60;
}

void TestWidgets::upDownFollowsTypedNumber()
{
    QFETCH(QString, typed);
    QFETCH(int, position);

    QLineEdit edit;
    TUpDown upDown;
    upDown.setRange(0, 100);
    upDown.setPosition(60);
    upDown.setAssociate(&edit);
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClicks(&edit, typed);
    QCOMPARE(upDown.position(), position);
    QCOMPARE(edit.text(), typed); // the typed text is left as it is
}

void TestWidgets::upDownButtonsAndKeys()
{
    QLineEdit edit;
    TUpDown upDown;
    upDown.setRange(0, 100);
    upDown.setPosition(60);
    upDown.setAssociate(&edit);
    upDown.resize(12, 21);
    QSignalSpy moved(&upDown, &TUpDown::positionChanged);

    QTest::mouseClick(upDown.findChild<QToolButton *>(QStringLiteral("Up")), Qt::LeftButton);
    QCOMPARE(edit.text(), QStringLiteral("61"));
    QTest::mouseClick(upDown.findChild<QToolButton *>(QStringLiteral("Down")), Qt::LeftButton);
    QTest::keyClick(&upDown, Qt::Key_Down);
    QCOMPARE(edit.text(), QStringLiteral("59"));
    QTest::keyClick(&upDown, Qt::Key_Up);
    QCOMPARE(upDown.position(), 60);
    QCOMPARE(moved.count(), 4);
}

void TestWidgets::radioGroupRange_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("selected");

    QTest::newRow("first") << 0 << 0;
    QTest::newRow("last") << 2 << 2;
    QTest::newRow("past the last") << 7 << 2;
    QTest::newRow("nothing") << -1 << -1;
    QTest::newRow("below -1") << -5 << -1;
}

void TestWidgets::radioGroupRange()
{
    QFETCH(int, set);
    QFETCH(int, selected);

    TRadioGroup group(QStringLiteral(" Test "),
                      {QStringLiteral("Proxy"), QStringLiteral("Delegate"), QStringLiteral("Chained")}, 3);
    group.setItemIndex(1);
    group.setItemIndex(set);
    QCOMPARE(group.itemIndex(), selected);
    for (int i = 0; i < group.count(); ++i)
        QCOMPARE(group.button(i)->isChecked(), i == selected);

    // The group stays exclusive afterwards.
    group.button(0)->click();
    group.button(2)->click();
    QCOMPARE(group.itemIndex(), 2);
    QVERIFY(!group.button(0)->isChecked());
}

void TestWidgets::trayCyclesFramesOnlyWhileAnimated()
{
    // Here (offscreen) there is no notification area: animating must cost
    // nothing, not even a warning per frame.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QPixmap pixmap(32, 32);
    QList<QIcon> frames;
    for (const QColor color : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue), QColor(Qt::black)}) {
        pixmap.fill(color);
        frames.append(QIcon(pixmap));
    }
    TTrayIcon tray(frames, 10);
    QVERIFY(!tray.isAnimated());
    QVERIFY(!tray.isVisible());
    QTest::qWait(40);
    QCOMPARE(tray.currentFrame(), 0);

    tray.setAnimated(true);
    QTRY_COMPARE(tray.currentFrame(), 3);
    QTRY_COMPARE(tray.currentFrame(), 0); // round again

    tray.setAnimated(false);
    QVERIFY(!tray.isVisible());
    QCOMPARE(tray.currentFrame(), 0);
}

void TestWidgets::modelShowsCellsAndReportsChanges()
{
    vandrel::CheckSession session;
    TProxyTableModel model(session);
    QCOMPARE(model.rowCount(), 1); // a fresh table has one empty row

    ProxyTable table;
    table.appendRow("a", "1");
    table.appendRow("b\xe9", "2");
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    session.setTable(std::move(table));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(1, 0).data().toString(), QString::fromLatin1("b\xe9"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    session.table().setCell(1, ProxyTable::Time, "42");
    model.cellChanged(1, ProxyTable::Time);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), model.index(1, ProxyTable::Time));
    QCOMPARE(model.index(1, ProxyTable::Time).data().toString(), QStringLiteral("42"));
    // A span of one column, as the Time cells of a tick come; rows past the
    // table's end are not the view's to hear of.
    model.cellsChanged(0, 5, ProxyTable::Time);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().at(0).toModelIndex(), model.index(0, ProxyTable::Time));
    QCOMPARE(changed.last().at(1).toModelIndex(), model.index(1, ProxyTable::Time));
    model.cellsChanged(2, 3, ProxyTable::Time);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("x")));
}

namespace {

// A list that gives its rows 50 at a time, as the view asks for them.
class GrowingList : public QStringListModel
{
public:
    bool canFetchMore(const QModelIndex &parent) const override { return !parent.isValid() && rowCount() < 200; }
    void fetchMore(const QModelIndex &parent) override
    {
        if (!canFetchMore(parent))
            return;
        const int first = rowCount();
        insertRows(first, 50);
        for (int row = first; row < first + 50; ++row)
            setData(index(row), QString::number(row));
    }
};

} // namespace

// The table's view skips the pointer look-up of a scroll step while the
// pointer is away, but not what else Qt's handler does: a model that loads
// rows as they are needed still gets asked at the bottom.
void TestWidgets::tableViewFetchesMoreAtTheBottom()
{
    GrowingList model;
    model.fetchMore({});
    TProxyTableView view;
    view.resize(200, 150);
    view.setModel(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.viewport()->underMouse());
    const int before = model.rowCount();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QCOMPARE(model.rowCount(), before + 50);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QCOMPARE(model.rowCount(), before + 50);
}

// With the pointer over the rows, a scroll still finds the row now under it,
// as Qt's own handler does.
void TestWidgets::tableViewRowUnderThePointerFollowsTheScroll()
{
    QStringListModel model;
    QStringList rows;
    for (int row = 0; row < 100; ++row)
        rows << QString::number(row);
    model.setStringList(rows);
    TProxyTableView view;
    view.resize(200, 150);
    view.setModel(&model);
    view.setMouseTracking(true);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QPoint at = view.visualRect(model.index(2)).center();
    QCursor::setPos(view.viewport()->mapToGlobal(at));
    QTest::mouseMove(view.viewport(), at);
    QTRY_VERIFY(view.viewport()->underMouse());
    QSignalSpy entered(&view, &QAbstractItemView::entered);
    view.verticalScrollBar()->setValue(5);
    QVERIFY(!entered.isEmpty());
    QCOMPARE(entered.constLast().at(0).toModelIndex(), view.indexAt(at));
    QCOMPARE(view.indexAt(at).row(), 7);
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
