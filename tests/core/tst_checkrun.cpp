#include "core/checkrun.h"
#include "core/checksession.h"
#include "core/fields.h"
#include "core/listfile.h"
#include "core/progress.h"
#include "core/proxytable.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using vandrel::CheckRun;
using vandrel::ProxyTable;
using vandrel::RunOptions;
using vandrel::SavePolicy;

Q_DECLARE_METATYPE(SavePolicy)

namespace {

// A run over a session whose list file is on disk, as the window sets it up:
// every save writes the whole table to the file.
struct RunFixture
{
    explicit RunFixture(const QString &name)
        : path(TestEnvironment::instance().path(name))
        , table(session.table())
        , run(session)
    {
        session.setTable(ProxyTable());
        session.setOutputFile(path);
        QObject::connect(&session, &vandrel::CheckSession::saved, [this] { ++saves; });
        QObject::connect(&run, &CheckRun::saveFailed, [this] { ++saves; });
        run.setTickInterval(5ms);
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
    int saves = 0;
};

RunOptions settingsFor(const ProxyScene &scene, SavePolicy policy, int interval = 60)
{
    RunOptions settings;
    settings.probe = {vandrel::TestMode::Proxy, scene.judge.url(), ProxyScene::KeyPhrase.toByteArray(), {}, {}};
    settings.policy = policy;
    settings.intervalMinutes = interval;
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
    f.run.start(settingsFor(*scene_, SavePolicy::EachTest));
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
    QTest::addColumn<SavePolicy>("policy");
    QTest::addColumn<int>("saves");
    // What the file shows of the stopped row: after each, the save after probe
    // 1 only; at the end, the stopped probe's time too.
    QTest::addColumn<bool>("fileHasFirstResult");
    QTest::addColumn<bool>("fileHasStoppedTime");
    QTest::newRow("after each") << SavePolicy::EachTest << 1 << true << false;
    QTest::newRow("end of all") << SavePolicy::EndAll << 1 << true << true;
    QTest::newRow("each 60 minutes") << SavePolicy::EachTime << 0 << false << false;
    QTest::newRow("no policy") << SavePolicy::None << 0 << false << false;
}

void TestCheckRun::stopDuringSecondOfFive()
{
    QFETCH(SavePolicy, policy);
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
    f.run.start(settingsFor(*scene_, policy));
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
    CheckRun::Clock::time_point now{};
    f.run.setClock([&now] { return now; });
    QList<int> savesAfterProbe;
    connect(&f.run, &CheckRun::progressChanged, this, [&] {
        savesAfterProbe.append(f.saves);
        now += 40s; // each probe "takes" 40 seconds: a save every other probe
    });
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.run.start(settingsFor(*scene_, SavePolicy::EachTime, 1));
    QVERIFY(finished.wait(30000));
    // The count is taken before the policy acts on the probe just finished.
    QCOMPARE(savesAfterProbe, (QList<int>{0, 0, 1, 1}));
    QCOMPARE(f.saves, 2); // after probes 2 (80 s) and 4 (80 s since)

    // Interval 0: every probe takes some time, so every probe saves.
    RunFixture g(QStringLiteral("timed0.txt"));
    g.addRows("127.0.0.1", scene_->proxyPort(), 3);
    QSignalSpy gFinished(&g.run, &CheckRun::finished);
    g.run.start(settingsFor(*scene_, SavePolicy::EachTime, 0));
    QVERIFY(gFinished.wait(30000));
    QCOMPARE(g.saves, 3);

    // "End of all" keeps to its one save, however long the run.
    RunFixture h(QStringLiteral("timedend.txt"));
    h.addRows("127.0.0.1", scene_->proxyPort(), 3);
    CheckRun::Clock::time_point later{};
    h.run.setClock([&later] { return later += 2h; });
    QSignalSpy hFinished(&h.run, &CheckRun::finished);
    h.run.start(settingsFor(*scene_, SavePolicy::EndAll, 0));
    QVERIFY(hFinished.wait(30000));
    QCOMPARE(h.saves, 1);
}

void TestCheckRun::emptyTable()
{
    RunFixture f(QStringLiteral("empty.txt"));
    QSignalSpy finished(&f.run, &CheckRun::finished);
    QSignalSpy progress(&f.run, &CheckRun::progressChanged);
    f.run.start(settingsFor(*scene_, SavePolicy::EndAll));
    QCOMPARE(finished.count(), 0); // never from inside start()
    QVERIFY(finished.wait(5000));
    QCOMPARE(progress.count(), 0);
    QCOMPARE(f.saves, 1);
    QCOMPARE(readTestFile(f.path), QByteArray());
}

void TestCheckRun::failedSaveEndsTheRun_data()
{
    QTest::addColumn<SavePolicy>("policy");
    QTest::addColumn<int>("probed");
    QTest::newRow("after each") << SavePolicy::EachTest << 1;
    QTest::newRow("end of all") << SavePolicy::EndAll << 3;
}

void TestCheckRun::failedSaveEndsTheRun()
{
    QFETCH(SavePolicy, policy);
    QFETCH(int, probed);
    RunFixture f(QStringLiteral("fails.txt"));
    f.failSaves(true);
    f.addRows("127.0.0.1", scene_->proxyPort(), 3);
    QSignalSpy finished(&f.run, &CheckRun::finished);
    f.run.start(settingsFor(*scene_, policy));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(f.saves, 1); // one failure, one message
    QVERIFY2(f.run.saveError().contains(QStringLiteral("plain-file")), qPrintable(f.run.saveError()));
    QVERIFY(!f.run.isRunning());
    for (int row = 0; row < 3; ++row)
        QCOMPARE(f.table.cell(row, ProxyTable::Verdict) == "anonymous", row < probed);

    // The next run starts afresh.
    f.failSaves(false);
    f.run.start(settingsFor(*scene_, policy));
    QVERIFY(finished.wait(30000));
    QCOMPARE(f.run.saveError(), QString());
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
    f.run.start(settingsFor(*scene_, SavePolicy::EachTest));
    QVERIFY(finished.wait(30000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(f.saves, 1);
}

QTEST_GUILESS_MAIN(TestCheckRun)
#include "tst_checkrun.moc"
