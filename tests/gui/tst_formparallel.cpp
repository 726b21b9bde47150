#include "core/check/checkrun.h"
#include "core/check/proberesult.h"
#include "core/settings/settingsname.h"
#include "gui/filenameedit.h"
#include "gui/formstart.h"
#include "gui/proxytablemodel.h"
#include "gui/rowtooltip.h"
#include "gui/statusbar.h"
#include "gui/trayicon.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

using vandrel::ProxyTable;

namespace {

QString settingsPath()
{
    return vandrel::settingsFilePath(QCoreApplication::applicationFilePath());
}

// What the user sees of one row apart from its time.
QString rowWithoutTime(const TFormStart &form, int row)
{
    QStringList cells;
    for (int column = 0; column < ProxyTable::Time; ++column)
        cells << QString::fromLatin1(form.proxyModel()->cell(row, column));
    return cells.join(QLatin1Char('\t'));
}

// The rows the table has selected whole.
QList<int> selectedRows(const TFormStart &form)
{
    QList<int> rows;
    for (int row = 0; row < form.proxyModel()->rowCount(); ++row) {
        if (form.SGProxy->selectionModel()->isRowSelected(row, {}))
            rows << row;
    }
    return rows;
}

// Watches a run as it goes: after each of its signals, once the window has
// dealt with it, the selection must be the earliest row in flight alone and
// status panel 0 must show that row's last activity.
class RunWatcher : public QObject
{
public:
    explicit RunWatcher(TFormStart &form)
        : form_(form)
    {
        vandrel::CheckRun *run = form.checkRun();
        connect(run, &vandrel::CheckRun::rowStarted, this, [this] { check(QStringLiteral("start")); });
        connect(run, &vandrel::CheckRun::probeActivity, this, [this](qsizetype row, vandrel::ProbeActivity activity) {
            last_[row] = activity;
            check(QStringLiteral("activity"));
        });
        connect(run, &vandrel::CheckRun::rowFinished, this, [this](const vandrel::ProbeResult &result) {
            last_.remove(result.row);
            check(QStringLiteral("finish"));
            maxInFlight_ = std::max(maxInFlight_, form_.checkRun()->runningRows().size() + 1);
        });
    }

    const QStringList &faults() const { return faults_; }
    qsizetype maxInFlight() const { return maxInFlight_; }

private:
    void check(const QString &when)
    {
        const qsizetype current = form_.checkRun()->currentRow();
        if (current < 0)
            return;
        if (selectedRows(form_) != QList<int>{int(current)})
            faults_ << QStringLiteral("%1: row %2 in flight first, selected %3")
                           .arg(when)
                           .arg(current)
                           .arg(QString::number(selectedRows(form_).value(0, -1)));
        const auto known = last_.constFind(current);
        const QString expected = known == last_.cend() ? QString() : vandrel::probeActivityText(*known);
        if (form_.SB->panelText(0) != expected)
            faults_ << QStringLiteral("%1: panel 0 shows '%2' for row %3, not '%4'")
                           .arg(when, form_.SB->panelText(0))
                           .arg(current)
                           .arg(expected);
    }

    TFormStart &form_;
    QHash<qsizetype, vandrel::ProbeActivity> last_;
    QStringList faults_;
    qsizetype maxInFlight_ = 0;
};

} // namespace

// Runs side by side in the window, as the [Options] of the settings file
// ask for them, against real servers on loopback.
class TestFormParallel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sameCellsAsOneAtATime();
    void stopInTheMiddle();
    void closingMidRun();

private:
    // A window started with these options in its settings file.
    void openWindow(int parallel, int timeoutSeconds);
    // 200 rows: working ones through tinyproxy, refused ones, silent ones
    // and a server that is no proxy.
    QString writeMixedList(const QString &name);
    void startAndWait(int timeoutMs);

    std::unique_ptr<ProxyScene> scene_;
    std::unique_ptr<TFormStart> form_;
};

void TestFormParallel::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    // Eight log lines a request would make tinyproxy itself the bottleneck
    // at fifty at once, and a working proxy slower than the second it gets.
    scene_->tinyproxy.setQuietLog(true);
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
}

void TestFormParallel::init()
{
    QFile::remove(settingsPath());
}

void TestFormParallel::cleanup()
{
    form_.reset();
}

void TestFormParallel::openWindow(int parallel, int timeoutSeconds)
{
    form_.reset();
    QFile out(settingsPath());
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(QStringLiteral("[Data]\nURL=%1\nKey=%2\nIP=192.0.2.7\n[Options]\nParallel=%3\nTimeout=%4\n")
                  .arg(scene_->judge.url(QStringLiteral("/judge")), QString::fromLatin1(ProxyScene::KeyPhrase))
                  .arg(parallel)
                  .arg(timeoutSeconds)
                  .toUtf8());
    out.close();
    form_ = std::make_unique<TFormStart>();
    QCOMPARE(form_->options().parallel, parallel);
    QCOMPARE(form_->options().timeoutSeconds, timeoutSeconds);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

QString TestFormParallel::writeMixedList(const QString &name)
{
    QByteArray text;
    for (int row = 0; row < 200; ++row) {
        QByteArray port = scene_->proxyPort();
        if (row % 20 == 7)
            port = ProxyScene::portOf(scene_->silent);
        else if (row % 5 == 1)
            port = QByteArray::number(scene_->refusedPort);
        else if (row % 25 == 3)
            port = ProxyScene::portOf(scene_->notFound);
        text += "127.0.0.1\t" + port + "\r\n";
    }
    return writeTestFile(name, text);
}

void TestFormParallel::startAndWait(int timeoutMs)
{
    QSignalSpy finished(form_->checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form_->BStartStop, Qt::LeftButton);
    QVERIFY(form_->checkRun()->isRunning());
    QVERIFY(finished.wait(timeoutMs));
}

void TestFormParallel::sameCellsAsOneAtATime()
{
    // One at a time first: what the window always did, with the time-out.
    openWindow(1, 1);
    form_->FRes->setText(writeMixedList(QStringLiteral("one.txt")));
    startAndWait(100000);
    QStringList oneByOne;
    for (int row = 0; row < 200; ++row)
        oneByOne << rowWithoutTime(*form_, row);

    openWindow(50, 1);
    const QString path = writeMixedList(QStringLiteral("fifty.txt"));
    form_->FRes->setText(path);
    TFormStart &form = *form_;
    RunWatcher watcher(form);
    // The Time cells of rows in flight count up side by side: two silent
    // rows at once, both past 0.
    bool sideBySide = false;
    connect(form.proxyModel(), &QAbstractItemModel::dataChanged, this, [&] {
        int counting = 0;
        for (const qsizetype row : form.checkRun()->runningRows())
            counting += form.proxyModel()->cell(row, ProxyTable::Time).toInt() > 0 ? 1 : 0;
        sideBySide = sideBySide || counting >= 2;
    });
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QVERIFY(form.Tray->isAnimated());
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Stop"));
    QVERIFY(finished.wait(60000));

    QVERIFY2(watcher.faults().isEmpty(), qPrintable(watcher.faults().mid(0, 5).join(u'\n')));
    QVERIFY(watcher.maxInFlight() > 1);
    QVERIFY(watcher.maxInFlight() <= 50);
    QVERIFY(sideBySide);
    for (int row = 0; row < 200; ++row)
        QVERIFY2(rowWithoutTime(form, row) == oneByOne[row],
                 qPrintable(QStringLiteral("row %1: %2 / %3 (%4)")
                                .arg(row)
                                .arg(rowWithoutTime(form, row), oneByOne[row], form.rowTooltip()->text(row))));
    // A silent row was given up after the second it was given.
    QVERIFY(form.proxyModel()->cell(7, ProxyTable::Time).toInt() >= 10);
    QCOMPARE(
        form.rowTooltip()->text(7),
        QStringLiteral("127.0.0.1 port %1\nno answer within 1 s\ntried as an HTTP proxy").arg(scene_->silent.port()));
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 200 of 200 it is 100%"));
    QCOMPARE(form.SB->panelText(0), QString());
    QVERIFY(!form.Tray->isAnimated());
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Start"));
    QCOMPARE(savedCell(path, 0, ProxyTable::Verdict), QByteArray("anonymous"));
    QCOMPARE(savedCell(path, 199, ProxyTable::Verdict), QByteArray("anonymous"));
}

void TestFormParallel::stopInTheMiddle()
{
    // Silent rows run into the tick cap only: nothing ends them but Stop.
    openWindow(50, 180);
    QByteArray text;
    for (int row = 0; row < 200; ++row)
        text += "127.0.0.1\t" + (row < 20 ? scene_->proxyPort() : ProxyScene::portOf(scene_->silent)) + "\r\n";
    const QString path = writeTestFile(QStringLiteral("stop.txt"), text);
    TFormStart &form = *form_;
    form.FRes->setText(path);
    form.RBEndAll->setChecked(true);
    RunWatcher watcher(form);
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    // The 20 working rows are done and 50 silent ones are in flight, their
    // times past 0.
    QTRY_VERIFY_WITH_TIMEOUT(form.checkRun()->finishedCount() == 20 && form.checkRun()->runningRows().size() == 50
                                 && form.proxyModel()->cell(69, ProxyTable::Time).toInt() > 0,
                             30000);
    QCOMPARE(form.checkRun()->currentRow(), 20);
    QCOMPARE(selectedRows(form), QList<int>{20});
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QVERIFY(finished.wait(10000));

    QVERIFY2(watcher.faults().isEmpty(), qPrintable(watcher.faults().mid(0, 5).join(u'\n')));
    // Every probe in flight keeps its time and gets no IP and no verdict;
    // the rows after them were never started.
    for (int row = 20; row < 70; ++row) {
        QVERIFY(form.proxyModel()->cell(row, ProxyTable::Time).toInt() > 0);
        QCOMPARE(form.proxyModel()->cell(row, ProxyTable::IP), QByteArrayView());
        QCOMPARE(form.proxyModel()->cell(row, ProxyTable::Verdict), QByteArrayView());
    }
    for (int row = 70; row < 200; ++row)
        QCOMPARE(form.proxyModel()->cell(row, ProxyTable::Time), QByteArrayView());
    QCOMPARE(form.SB->panelText(1), QStringLiteral("Checked 70 of 200 it is 35%"));
    QCOMPARE(form.rowTooltip()->text(20),
             QStringLiteral("127.0.0.1 port %1\nstopped before it answered\ntried as an HTTP proxy")
                 .arg(scene_->silent.port()));
    // "End of all" saved once, after the Stop, what the table holds.
    QCOMPARE(savedCell(path, 19, ProxyTable::Verdict), QByteArray("anonymous"));
    QCOMPARE(savedCell(path, 20, ProxyTable::Time), form.proxyModel()->cell(20, ProxyTable::Time).toByteArray());
    QCOMPARE(savedCell(path, 70, ProxyTable::Time), QByteArray());
    QCOMPARE(form.BStartStop->text(), QStringLiteral("Start"));
    QVERIFY(!form.Tray->isAnimated());
}

void TestFormParallel::closingMidRun()
{
    openWindow(50, 180);
    QByteArray text;
    for (int row = 0; row < 100; ++row)
        text += "127.0.0.1\t" + ProxyScene::portOf(scene_->silent) + "\r\n";
    const QString path = writeTestFile(QStringLiteral("close.txt"), text);
    TFormStart &form = *form_;
    form.FRes->setText(path);
    form.RBEndAll->setChecked(true);
    QSignalSpy finished(form.checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form.BStartStop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.checkRun()->runningRows().size() == 50
                                 && form.proxyModel()->cell(49, ProxyTable::Time).toInt() > 0,
                             30000);
    form.close();
    QVERIFY(finished.wait(10000));
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(!savedCell(path, 49, ProxyTable::Time).isEmpty());
    QCOMPARE(savedCell(path, 50, ProxyTable::Time), QByteArray());
}

QTEST_MAIN(TestFormParallel)
#include "tst_formparallel.moc"
