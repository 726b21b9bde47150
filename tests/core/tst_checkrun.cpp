#include "backloglistener.h"
#include "core/check/checkrun.h"
#include "core/check/listfileoutput.h"
#include "core/check/progress.h"
#include "core/check/tablewriter.h"
#include "core/list/checksession.h"
#include "core/list/fields.h"
#include "core/list/listfile.h"
#include "core/list/proxytable.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;
using vandrel::CheckRun;
using vandrel::ProxyTable;
using vandrel::RunOptions;
using vandrel::SavePolicy;
using When = vandrel::SavePolicy::When;

Q_DECLARE_METATYPE(When)
Q_DECLARE_METATYPE(vandrel::ProbeFailure)

namespace {

// A run over a session whose list file is on disk, with the outputs the
// window gives it: the table writer, and the list file, which every save
// writes whole.
struct RunFixture
{
    explicit RunFixture(const QString &name)
        : path(TestEnvironment::instance().path(name))
        , table(session.table())
        , run(session)
        , writer(session.table())
        , list(session, SavePolicy())
    {
        session.setTable(ProxyTable());
        session.setOutputFile(path);
        QObject::connect(&session, &vandrel::CheckSession::saved, [this] { ++saves; });
        QObject::connect(&run, &CheckRun::outputFailed, [this] { ++saves; });
        run.setTickInterval(5ms);
        run.addOutput(&writer);
        run.addOutput(&list);
    }

    void start(const RunOptions &options, SavePolicy policy)
    {
        list.setPolicy(policy);
        run.start(options);
    }

    void addRows(const QByteArray &host, const QByteArray &port, int count)
    {
        for (int i = 0; i < count; ++i)
            table.appendRow(host, port);
    }

    // Saves go where no file can be: below a file.
    void failSaves(bool fail)
    {
        session.setOutputFile(fail ? writeTestFile(QStringLiteral("plain-file"), "x") + QStringLiteral("/list.txt")
                                   : path);
    }

    QString path;
    vandrel::CheckSession session;
    ProxyTable &table;
    CheckRun run;
    vandrel::TableWriter writer;
    vandrel::ListFileOutput list;
    int saves = 0;
};

RunOptions settingsFor(const ProxyScene &scene)
{
    RunOptions settings;
    settings.probe = {vandrel::TestMode::Proxy, scene.judge.url(), ProxyScene::KeyPhrase.toByteArray(), {}, {}};
    settings.liveTimes = true; // as the window has it
    return settings;
}

} // namespace

class TestCheckRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void progress_data();
    void progress();
    void stopDuringSecondOfFive_data();
    void stopDuringSecondOfFive();
    void timedSaves();
    void emptyTable();
    void failedSaveEndsTheRun_data();
    void failedSaveEndsTheRun();
    void stopBetweenProbes();
    void sameResultsSideBySide_data();
    void sameResultsSideBySide();
    void stopWithManyInFlight();
    void liveTimesToldOnceATick();
    void stopWithEngines();
    void savesNeverOverlapNorFallBehind();
    void limitsOfAProbe_data();
    void limitsOfAProbe();

private:
    std::unique_ptr<ProxyScene> scene_;
};

void TestCheckRun::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
}

void TestCheckRun::progress_data()
{
    QTest::addColumn<int>("proxies");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("three") << 3
                           << QStringList{QStringLiteral("Checked 1 of 3 it is 33%"),
                                          QStringLiteral("Checked 2 of 3 it is 66%"),
                                          QStringLiteral("Checked 3 of 3 it is 100%")};
    QTest::newRow("four") << 4
                          << QStringList{QStringLiteral("Checked 1 of 4 it is 25%"),
                                         QStringLiteral("Checked 2 of 4 it is 50%"),
                                         QStringLiteral("Checked 3 of 4 it is 75%"),
                                         QStringLiteral("Checked 4 of 4 it is 100%")};
}

void TestCheckRun::progress()
{
    QFETCH(int, proxies);
    QFETCH(QStringList, texts);
    RunFixture f(QStringLiteral("progress.txt"));
    f.addRows("127.0.0.1", scene_->proxyPort(), proxies);
    QStringList seen;
    QList<qsizetype> rows;
    connect(&f.run, &CheckRun::progressChanged, this,
            [&seen](qsizetype finished, qsizetype total) { seen.append(vandrel::progressText(finished, total)); });
    connect(&f.run, &CheckRun::rowStarted, this, [&rows](qsizetype row) { rows.append(row); });
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(settingsFor(*scene_), {When::EachTest, 60});
    QVERIFY(f.run.isRunning());
    QVERIFY(finished.wait(30000));
    QCOMPARE(seen, texts);
    QCOMPARE(rows.size(), proxies);
    for (int i = 0; i < proxies; ++i)
        QCOMPARE(rows[i], qsizetype(i));
    QCOMPARE(f.saves, proxies);
    QVERIFY(!f.run.isRunning());
    // The file holds every result.
    for (int i = 0; i < proxies; ++i)
        QCOMPARE(savedCell(f.path, i, ProxyTable::Verdict), QByteArray("anonymous"));
}

void TestCheckRun::stopDuringSecondOfFive_data()
{
    QTest::addColumn<When>("policy");
    QTest::addColumn<int>("saves");
    // What the file shows of the stopped row: after each, the save after probe
    // 1 only; at the end, the stopped probe's time too.
    QTest::addColumn<bool>("fileHasFirstResult");
    QTest::addColumn<bool>("fileHasStoppedTime");
    QTest::newRow("after each") << When::EachTest << 1 << true << false;
    QTest::newRow("end of all") << When::EndAll << 1 << true << true;
    QTest::newRow("each 60 minutes") << When::EachTime << 0 << false << false;
    QTest::newRow("no policy") << When::TimedSavesOnly << 0 << false << false;
    QTest::newRow("each 60 minutes and at the end") << When::EachTimeAndEnd << 1 << true << true;
    QTest::newRow("never") << When::Never << 0 << false << false;
}

void TestCheckRun::stopDuringSecondOfFive()
{
    QFETCH(When, policy);
    QFETCH(int, saves);
    QFETCH(bool, fileHasFirstResult);
    QFETCH(bool, fileHasStoppedTime);

    RunFixture f(QStringLiteral("stop.txt"));
    f.addRows("127.0.0.1", scene_->proxyPort(), 1);
    f.addRows("127.0.0.1", ProxyScene::portOf(scene_->silent), 1); // hangs until stopped
    f.addRows("127.0.0.1", scene_->proxyPort(), 3);
    vandrel::writeProxyList(f.path, f.table);

    QStringList progress;
    connect(&f.run, &CheckRun::progressChanged, this, [&progress](qsizetype finished, qsizetype total) {
        progress.append(vandrel::progressText(finished, total));
    });
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(settingsFor(*scene_), {policy, 60});
    QTRY_VERIFY_WITH_TIMEOUT(f.run.currentRow() == 1 && !f.table.cell(1, ProxyTable::Time).isEmpty()
                                 && f.table.cell(1, ProxyTable::Time) != "0",
                             20000);
    f.run.stop();
    QVERIFY(finished.wait(10000));

    QVERIFY(f.run.stopRequested());
    QCOMPARE(progress.last(), QStringLiteral("Checked 2 of 5 it is 40%"));
    QCOMPARE(progress.size(), 2);
    QCOMPARE(f.table.cell(0, ProxyTable::Verdict), QByteArrayView("anonymous"));
    QVERIFY(vandrel::toInteger(f.table.cell(1, ProxyTable::Time)).value_or(0) > 0);
    QCOMPARE(f.table.cell(1, ProxyTable::IP), QByteArrayView());
    QCOMPARE(f.table.cell(1, ProxyTable::Verdict), QByteArrayView());
    for (int row = 2; row < 5; ++row)
        QCOMPARE(f.table.cell(row, ProxyTable::Time), QByteArrayView());
    QCOMPARE(f.saves, saves);

    QCOMPARE(savedCell(f.path, 0, ProxyTable::Verdict) == "anonymous", fileHasFirstResult);
    QCOMPARE(!savedCell(f.path, 1, ProxyTable::Time).isEmpty(), fileHasStoppedTime);
}

void TestCheckRun::timedSaves()
{
    // "Each" saves once more minutes than the interval have passed since the
    // start or the last timed save; the clock is moved by hand.
    RunFixture f(QStringLiteral("timed.txt"));
    f.addRows("127.0.0.1", scene_->proxyPort(), 4);
    vandrel::ListFileOutput::Clock::time_point now{};
    f.list.setClock([&now] { return now; });
    QList<int> savesAfterProbe;
    // Each probe "takes" 40 seconds: a save every other probe.
    connect(&f.run, &CheckRun::rowStarted, this, [&] { now += 40s; });
    connect(&f.run, &CheckRun::progressChanged, this, [&] { savesAfterProbe.append(f.saves); });
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(settingsFor(*scene_), {When::EachTime, 1});
    QVERIFY(finished.wait(30000));
    // The count is taken before the save the probe just finished asked for.
    QCOMPARE(savesAfterProbe, (QList<int>{0, 0, 1, 1}));
    QCOMPARE(f.saves, 2); // after probes 2 (80 s) and 4 (80 s since)

    // Interval 0: every probe takes some time, so every probe saves.
    RunFixture g(QStringLiteral("timed0.txt"));
    g.addRows("127.0.0.1", scene_->proxyPort(), 3);
    QSignalSpy gFinished(&g.run, &CheckRun::finished);
    g.start(settingsFor(*scene_), {When::EachTime, 0});
    QVERIFY(gFinished.wait(30000));
    QCOMPARE(g.saves, 3);

    // "End of all" keeps to its one save, however long the run.
    RunFixture h(QStringLiteral("timedend.txt"));
    h.addRows("127.0.0.1", scene_->proxyPort(), 3);
    vandrel::ListFileOutput::Clock::time_point later{};
    h.list.setClock([&later] { return later += 2h; });
    QSignalSpy hFinished(&h.run, &CheckRun::finished);
    h.start(settingsFor(*scene_), {When::EndAll, 0});
    QVERIFY(hFinished.wait(30000));
    QCOMPARE(h.saves, 1);
}

void TestCheckRun::emptyTable()
{
    RunFixture f(QStringLiteral("empty.txt"));
    QSignalSpy finished(&f.run, &CheckRun::finished);
    QSignalSpy progress(&f.run, &CheckRun::progressChanged);
    f.start(settingsFor(*scene_), {When::EndAll, 60});
    QCOMPARE(finished.count(), 0); // never from inside start()
    QVERIFY(finished.wait(5000));
    QCOMPARE(progress.count(), 0);
    QCOMPARE(f.saves, 1);
    QCOMPARE(readTestFile(f.path), QByteArray());
}

void TestCheckRun::failedSaveEndsTheRun_data()
{
    QTest::addColumn<When>("policy");
    QTest::addColumn<int>("probed");
    QTest::newRow("after each") << When::EachTest << 1;
    QTest::newRow("end of all") << When::EndAll << 3;
}

void TestCheckRun::failedSaveEndsTheRun()
{
    QFETCH(When, policy);
    QFETCH(int, probed);
    RunFixture f(QStringLiteral("fails.txt"));
    f.failSaves(true);
    f.addRows("127.0.0.1", scene_->proxyPort(), 3);
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(settingsFor(*scene_), {policy, 60});
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(f.saves, 1); // one failure, one message
    QVERIFY2(f.run.error().contains(QStringLiteral("plain-file")), qPrintable(f.run.error()));
    QVERIFY(!f.run.isRunning());
    for (int row = 0; row < 3; ++row)
        QCOMPARE(f.table.cell(row, ProxyTable::Verdict) == "anonymous", row < probed);

    // The next run starts afresh.
    f.failSaves(false);
    f.start(settingsFor(*scene_), {policy, 60});
    QVERIFY(finished.wait(30000));
    QCOMPARE(f.run.error(), QString());
}

void TestCheckRun::stopBetweenProbes()
{
    // A Stop that comes after one probe ended and before the next began
    // starts no other probe.
    RunFixture f(QStringLiteral("between.txt"));
    f.addRows("127.0.0.1", scene_->proxyPort(), 3);
    connect(&f.run, &CheckRun::progressChanged, &f.run, &CheckRun::stop, Qt::QueuedConnection);
    QSignalSpy started(&f.run, &CheckRun::rowStarted);
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(settingsFor(*scene_), {When::EachTest, 60});
    QVERIFY(finished.wait(30000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(f.saves, 1);
}

void TestCheckRun::sameResultsSideBySide_data()
{
    QTest::addColumn<int>("parallel");
    QTest::addColumn<int>("engines");
    QTest::newRow("3 at once") << 3 << 1;
    QTest::newRow("more than the rows") << 200 << 1;
    QTest::newRow("4 at once on 3 engines") << 4 << 3;
    QTest::newRow("more than the rows on 3 engines") << 200 << 3;
}

void TestCheckRun::sameResultsSideBySide()
{
    // Every kind of row, a few times over: what a run of one probe at a time
    // finds, a run of many at once finds too, cell for cell but the times.
    QFETCH(int, parallel);
    QFETCH(int, engines);
    const auto fill = [this](RunFixture &f) {
        for (int i = 0; i < 3; ++i) {
            f.addRows("127.0.0.1", scene_->proxyPort(), 2);
            f.addRows("127.0.0.1", ProxyScene::portOf(scene_->notFound), 1);
            f.addRows("127.0.0.1", ProxyScene::portOf(scene_->otherPage), 1);
            f.addRows("127.0.0.1", QByteArray::number(scene_->refusedPort), 1);
            f.addRows("127.0.0.1", ProxyScene::portOf(scene_->silent), 1);
            f.addRows("bad host", "80", 1);
        }
    };
    RunOptions options = settingsFor(*scene_);
    // Ends the silent rows soon, and is still well above what a working
    // probe takes on a busy machine under AddressSanitizer: a probe of a
    // working row that ran out of it would differ between the two runs.
    options.timeout = 1500ms;

    RunFixture one(QStringLiteral("one.txt"));
    fill(one);
    QList<vandrel::ProbeResult> oneResults(one.table.rowCount());
    connect(&one.run, &CheckRun::rowFinished, this, [&](const vandrel::ProbeResult &r) { oneResults[r.row] = r; });
    QSignalSpy oneFinished(&one.run, &CheckRun::finished);
    one.start(options, {When::EndAll, 60});
    QVERIFY(oneFinished.wait(60000));

    RunFixture many(QStringLiteral("many.txt"));
    fill(many);
    QList<qsizetype> starts;
    qsizetype inFlight = 0;
    qsizetype mostInFlight = 0;
    QList<vandrel::ProbeResult> manyResults(many.table.rowCount());
    connect(&many.run, &CheckRun::rowStarted, this, [&](qsizetype row) {
        starts.append(row);
        mostInFlight = std::max(mostInFlight, ++inFlight);
    });
    connect(&many.run, &CheckRun::rowFinished, this, [&](const vandrel::ProbeResult &r) {
        --inFlight;
        manyResults[r.row] = r;
    });
    QSignalSpy manyFinished(&many.run, &CheckRun::finished);
    options.parallel = parallel;
    options.engines = engines;
    many.start(options, {When::EndAll, 60});
    QVERIFY(manyFinished.wait(60000));

    const qsizetype rows = one.table.rowCount();
    QCOMPARE(mostInFlight, std::min<qsizetype>(parallel, rows));
    QCOMPARE(starts.size(), rows);
    for (qsizetype row = 0; row < rows; ++row) {
        QCOMPARE(starts[row], row); // in table order
        for (int column = ProxyTable::Host; column < ProxyTable::Time; ++column)
            QCOMPARE(many.table.cell(row, column), one.table.cell(row, column));
        QCOMPARE(manyResults[row].failure, oneResults[row].failure);
        QCOMPARE(manyResults[row].verdict, oneResults[row].verdict);
        QCOMPARE(manyResults[row].status, oneResults[row].status);
        QVERIFY(!many.table.cell(row, ProxyTable::Time).isEmpty());
    }
    // What each kind of row came to.
    using vandrel::ProbeFailure;
    const QList<ProbeFailure> kinds = {ProbeFailure::None,    ProbeFailure::None,    ProbeFailure::None,
                                       ProbeFailure::None,    ProbeFailure::Refused, ProbeFailure::Timeout,
                                       ProbeFailure::BadEntry};
    for (qsizetype row = 0; row < rows; ++row)
        QCOMPARE(oneResults[row].failure, kinds[row % kinds.size()]);
    QCOMPARE(one.table.cell(0, ProxyTable::Verdict), QByteArrayView("anonymous"));
    QCOMPARE(oneResults[2].status, 404);
    QCOMPARE(one.table.cell(2, ProxyTable::IP), QByteArrayView("127.0.0.1"));
    // The file holds it all, once, at the end.
    QCOMPARE(readTestFile(many.path), vandrel::formatProxyList(many.table));
    QCOMPARE(many.saves, 1);
}

void TestCheckRun::stopWithManyInFlight()
{
    // Stop aborts every probe in flight: they keep their time and get no IP
    // or verdict; the rows not yet begun stay as they were.
    RunFixture f(QStringLiteral("stopmany.txt"));
    f.addRows("127.0.0.1", ProxyScene::portOf(scene_->silent), 12);
    RunOptions options = settingsFor(*scene_);
    options.parallel = 5;
    options.liveTimes = false;
    QHash<qsizetype, int> timeWrites;
    connect(&f.writer, &vandrel::TableWriter::cellChanged, this, [&](qsizetype row, int column) {
        if (column == ProxyTable::Time)
            ++timeWrites[row];
    });
    QList<vandrel::ProbeResult> results;
    connect(&f.run, &CheckRun::rowFinished, this, [&](const vandrel::ProbeResult &r) { results.append(r); });
    QSignalSpy progress(&f.run, &CheckRun::progressChanged);
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(settingsFor(*scene_), {When::EachTest, 60});
    f.run.stop();
    QVERIFY(finished.wait(10000)); // stopped before a probe began: none did
    QCOMPARE(results.size(), 0);

    f.start(options, {When::EachTest, 60});
    QTRY_COMPARE_WITH_TIMEOUT(scene_->silent.openConnections(), 5, 20000);
    QCOMPARE(f.run.runningRows(), (QList<qsizetype>{0, 1, 2, 3, 4}));
    QTest::qWait(30); // some time to count
    f.run.stop();
    QVERIFY(finished.wait(10000));
    QCOMPARE(results.size(), 5);
    for (const vandrel::ProbeResult &r : std::as_const(results)) {
        QCOMPARE(r.failure, vandrel::ProbeFailure::Aborted);
        QVERIFY(r.ms >= 30);
        QCOMPARE(f.table.cell(r.row, ProxyTable::Time), QByteArray::number(r.ticks));
        QCOMPARE(f.table.cell(r.row, ProxyTable::IP), QByteArrayView());
        QCOMPARE(f.table.cell(r.row, ProxyTable::Verdict), QByteArrayView());
        QCOMPARE(timeWrites.value(r.row), 2); // "0" and the end: no ticker without a watcher
    }
    for (qsizetype row = 5; row < 12; ++row)
        QCOMPARE(f.table.cell(row, ProxyTable::Time), QByteArrayView());
    QCOMPARE(progress.last().at(0).value<qsizetype>(), qsizetype(5));
    QCOMPARE(f.saves, 0); // a stopped probe is not saved after
    QTRY_COMPARE_WITH_TIMEOUT(scene_->silent.openConnections(), 0, 20000);
}

void TestCheckRun::liveTimesToldOnceATick()
{
    // With live times the Time cells of the rows in flight count up, and a
    // view is told of them once a tick, over a span of rows that holds every
    // cell that changed; cell by cell it hears only of a row's start and end.
    RunFixture f(QStringLiteral("liveticks.txt"));
    f.addRows("127.0.0.1", ProxyScene::portOf(scene_->silent), 6);
    RunOptions options = settingsFor(*scene_);
    options.parallel = 3;
    QHash<qsizetype, int> timeWrites;
    QHash<qsizetype, QByteArray> seen; // the Time cells as a view was told of them
    connect(&f.writer, &vandrel::TableWriter::cellChanged, this, [&](qsizetype row, int column) {
        if (column != ProxyTable::Time)
            return;
        ++timeWrites[row];
        seen[row] = f.table.cell(row, column).toByteArray();
    });
    int ticks = 0;
    QStringList untold;
    connect(&f.writer, &vandrel::TableWriter::timeCellsChanged, this, [&](qsizetype first, qsizetype last) {
        ++ticks;
        for (qsizetype row = first; row <= last; ++row)
            seen[row] = f.table.cell(row, ProxyTable::Time).toByteArray();
        for (qsizetype row = 0; row < f.table.rowCount(); ++row) {
            if (f.table.cell(row, ProxyTable::Time) != seen.value(row))
                untold.append(QStringLiteral("row %1 outside %2-%3").arg(row).arg(first).arg(last));
        }
    });
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(options, {When::EndAll, 60});
    QTRY_VERIFY_WITH_TIMEOUT(f.run.runningRows().size() == 3
                                 && vandrel::toInteger(f.table.cell(0, ProxyTable::Time)).value_or(0) > 3
                                 && vandrel::toInteger(f.table.cell(2, ProxyTable::Time)).value_or(0) > 3,
                             20000);
    f.run.stop();
    QVERIFY(finished.wait(10000));
    QVERIFY(ticks > 0);
    QVERIFY2(untold.isEmpty(), qPrintable(untold.mid(0, 5).join(u'\n')));
    for (qsizetype row = 0; row < 6; ++row)
        QCOMPARE(timeWrites.value(row), row < 3 ? 2 : 0); // "0" and the end, or never begun
}

void TestCheckRun::stopWithEngines()
{
    // Stop reaches the probes of every engine; their results come back to
    // the run's own thread, and the rows not yet begun stay as they were.
    RunFixture f(QStringLiteral("stopengines.txt"));
    f.addRows("127.0.0.1", ProxyScene::portOf(scene_->silent), 12);
    RunOptions options = settingsFor(*scene_);
    options.parallel = 6;
    options.engines = 3;
    QList<vandrel::ProbeResult> results;
    connect(&f.run, &CheckRun::rowFinished, this, [&](const vandrel::ProbeResult &r) {
        QCOMPARE(QThread::currentThread(), thread());
        results.append(r);
    });
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(options, {When::EachTest, 60});
    QTRY_COMPARE_WITH_TIMEOUT(scene_->silent.openConnections(), 6, 20000);
    QCOMPARE(f.run.runningRows(), (QList<qsizetype>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(f.run.currentRow(), qsizetype(0));
    f.run.stop();
    QVERIFY(finished.wait(10000));
    QCOMPARE(results.size(), 6);
    for (const vandrel::ProbeResult &r : std::as_const(results)) {
        QCOMPARE(r.failure, vandrel::ProbeFailure::Aborted);
        QCOMPARE(f.table.cell(r.row, ProxyTable::Time), QByteArray::number(r.ticks));
    }
    for (qsizetype row = 6; row < 12; ++row)
        QCOMPARE(f.table.cell(row, ProxyTable::Time), QByteArrayView());
    QCOMPARE(f.run.runningRows(), QList<qsizetype>());
    QTRY_COMPARE_WITH_TIMEOUT(scene_->silent.openConnections(), 0, 20000);
}

void TestCheckRun::savesNeverOverlapNorFallBehind()
{
    // "After each" with many in flight: each save covers every probe that
    // had ended before it, and fewer saves than probes may do.
    RunFixture f(QStringLiteral("eachmany.txt"));
    f.addRows("127.0.0.1", scene_->proxyPort(), 40);
    RunOptions options = settingsFor(*scene_);
    options.parallel = 10;
    QList<qsizetype> ended;
    connect(&f.run, &CheckRun::rowFinished, this, [&](const vandrel::ProbeResult &r) { ended.append(r.row); });
    QStringList behind;
    connect(&f.session, &vandrel::CheckSession::saved, this, [&] {
        for (qsizetype row : std::as_const(ended)) {
            if (savedCell(f.path, int(row), ProxyTable::Verdict) != "anonymous")
                behind.append(QString::number(row));
        }
    });
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(options, {When::EachTest, 60});
    QVERIFY(finished.wait(60000));
    QVERIFY2(behind.isEmpty(), qPrintable(behind.join(u',')));
    QVERIFY(f.saves >= 1 && f.saves <= 40);
    QCOMPARE(ended.size(), 40);
    QCOMPARE(readTestFile(f.path), vandrel::formatProxyList(f.table)); // nothing lost at the end
}

void TestCheckRun::limitsOfAProbe_data()
{
    QTest::addColumn<bool>("neverAccepts");
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("wholeMs");
    QTest::addColumn<vandrel::ProbeFailure>("failure");
    QTest::newRow("connect time-out") << true << 200 << 0 << vandrel::ProbeFailure::ConnectTimeout;
    QTest::newRow("whole time-out") << false << 200 << 400 << vandrel::ProbeFailure::Timeout;
}

void TestCheckRun::limitsOfAProbe()
{
    QFETCH(bool, neverAccepts);
    QFETCH(int, connectMs);
    QFETCH(int, wholeMs);
    QFETCH(vandrel::ProbeFailure, failure);
    BacklogListener full(0);
    QVERIFY(full.listen());
    QVERIFY(full.fill());

    RunFixture f(QStringLiteral("limits.txt"));
    f.addRows("127.0.0.1", neverAccepts ? full.portText() : ProxyScene::portOf(scene_->silent), 3);
    RunOptions options = settingsFor(*scene_);
    options.parallel = 3;
    options.connectTimeout = std::chrono::milliseconds(connectMs);
    options.timeout = std::chrono::milliseconds(wholeMs);
    QList<vandrel::ProbeResult> results;
    connect(&f.run, &CheckRun::rowFinished, this, [&](const vandrel::ProbeResult &r) { results.append(r); });
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.start(options, {When::EndAll, 60});
    QVERIFY(finished.wait(20000));
    QCOMPARE(results.size(), 3);
    const int limit = failure == vandrel::ProbeFailure::ConnectTimeout ? connectMs : wholeMs;
    for (const vandrel::ProbeResult &r : std::as_const(results)) {
        QCOMPARE(r.failure, failure);
        QVERIFY2(r.ms >= limit - 20 && r.ms < 10 * limit, qPrintable(QString::number(r.ms)));
        QCOMPARE(r.ip, QByteArray());
        QCOMPARE(f.table.cell(r.row, ProxyTable::IP), QByteArrayView());
        QCOMPARE(f.table.cell(r.row, ProxyTable::Verdict), QByteArrayView());
    }
    QCOMPARE(vandrel::probeFailureName(failure),
             failure == vandrel::ProbeFailure::Timeout ? QStringLiteral("timeout") : QStringLiteral("connect-timeout"));
}

QTEST_GUILESS_MAIN(TestCheckRun)
#include "tst_checkrun.moc"
