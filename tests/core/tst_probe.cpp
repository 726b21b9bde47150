#include "core/check/probe.h"
#include "core/check/tablewriter.h"
#include "core/list/fields.h"
#include "core/list/proxytable.h"
#include "core/net/httpclient.h"
#include "proxyscene.h"

#include <QSignalSpy>
#include <QTest>

using vandrel::Probe;
using vandrel::ProbeInput;
using vandrel::ProxyTable;
using vandrel::TestMode;

Q_DECLARE_METATYPE(TestMode)

namespace {

constexpr int Row = 1;

// Three rows, so that a probe of the middle one shows it writes its own only.
ProxyTable tableAround(const QByteArray &host, const QByteArray &port)
{
    ProxyTable table;
    table.appendRow("before", "1");
    table.appendRow(host, port);
    table.appendRow("after", "2");
    return table;
}

QByteArray cells(const ProxyTable &table, qsizetype row)
{
    QByteArray text;
    for (int column = 0; column < ProxyTable::ColumnCount; ++column)
        text += (column ? "|" : "") + table.cell(row, column).toByteArray();
    return text;
}

// A probe of one row of `table`, its result written by the table writer as
// a run would: the probe itself writes nothing.
struct ProbeOnTable
{
    ProbeOnTable(ProxyTable &t, qsizetype row, ProbeInput input)
        : table(t)
        , writer(t)
        , probe(t.cell(row, ProxyTable::Host).toByteArray(), t.cell(row, ProxyTable::Port).toByteArray(), row,
                std::move(input))
    {
        QObject::connect(&probe, &Probe::finished, &writer, [this] { writer.resultReady(probe.result()); });
    }
    void start()
    {
        writer.rowStarted(probe.row());
        probe.start();
    }

    ProxyTable &table;
    vandrel::TableWriter writer;
    Probe probe;
};

// An entry to probe, and how.
struct Entry
{
    TestMode mode;
    QByteArray host;
    QByteArray port;
    QString url;
};

// What a result says, the times aside.
QByteArray outcome(const vandrel::ProbeResult &r)
{
    return QByteArrayList{r.host,
                          r.port,
                          QByteArray::number(r.row),
                          r.judge.toLatin1(),
                          vandrel::probeFailureName(r.failure).toLatin1(),
                          QByteArray::number(int(r.verdict)),
                          QByteArray::number(int(r.level)),
                          r.ip,
                          r.exitIp,
                          QByteArray::number(r.status),
                          QByteArray::number(r.kind ? int(*r.kind) : -1),
                          QByteArray::number(r.tries),
                          QByteArray::number(int(r.blame))}
        .join('|');
}

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void results_data();
    void results();
    void tickCapAbortsASilentProxy();
    void abortEndsWithoutResult();
    void clientEventsInOrder();
    void finishesAfterStartReturns();
    void anotherEntryAsByANewProbe_data();
    void anotherEntryAsByANewProbe();

private:
    std::unique_ptr<ProxyScene> scene_;
};

void TestProbe::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
}

void TestProbe::results_data()
{
    QTest::addColumn<TestMode>("mode");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("hostName");
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("ipCell");
    QTest::addColumn<QByteArray>("verdictCell");

    ProxyScene &s = *scene_;
    const QByteArray key = ProxyScene::KeyPhrase.toByteArray();
    const QByteArray loopback = "127.0.0.1";
    const QByteArray proxy = s.proxyPort();
    const QString judge = s.judge.url(QStringLiteral("/azenv.php"));

    QTest::newRow("anonymous through tinyproxy")
        << TestMode::Proxy << loopback << proxy << judge << key << QByteArray("mybox.lan") << QByteArray("192.0.2.7")
        << loopback << QByteArray("anonymous");
    // The judge shows its caller's address: tinyproxy's outgoing one. Were
    // that the user's, the proxy would give the user away.
    const QByteArray caller = TinyProxyProcess::outgoingAddress().toLatin1();
    QTest::newRow("page shows the user's address")
        << TestMode::Proxy << loopback << proxy << judge << key << QByteArray("mybox.lan") << caller << loopback
        << QByteArray("non-anonymous");
    QTest::newRow("page shows a longer address than the user's")
        << TestMode::Proxy << loopback << proxy << judge << key << QByteArray("mybox.lan") << caller.sliced(1)
        << loopback << QByteArray("anonymous");
    // tinyproxy passes the request's Host header on, and the judge shows it.
    QTest::newRow("page shows the user's host name")
        << TestMode::Proxy << loopback << proxy << judge << key << QByteArray("Host: 127.0.0.1:")
        << QByteArray("192.0.2.7") << loopback << QByteArray("non-anonymous");
    QTest::newRow("no key phrase typed: no verdict") << TestMode::Proxy << loopback << proxy << judge << QByteArray()
                                                     << QByteArray() << QByteArray() << loopback << QByteArray();
    QTest::newRow("proxy named by host name") << TestMode::Proxy << QByteArray("localhost") << proxy << judge << key
                                              << QByteArray() << QByteArray() << loopback << QByteArray("anonymous");
    QTest::newRow("404 through a working proxy") << TestMode::Proxy << loopback << proxy << s.notFound.url() << key
                                                 << QByteArray() << QByteArray() << loopback << QByteArray();
    QTest::newRow("some other page") << TestMode::Proxy << loopback << proxy << s.otherPage.url() << key << QByteArray()
                                     << QByteArray() << loopback << QByteArray();
    QTest::newRow("refused proxy") << TestMode::Proxy << loopback << QByteArray::number(s.refusedPort) << judge << key
                                   << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("delegate gateway") << TestMode::Delegate << loopback << ProxyScene::portOf(s.gateway) << judge << key
                                      << QByteArray() << QByteArray() << loopback << QByteArray("anonymous");
    QTest::newRow("chained gateway") << TestMode::Chained << loopback << ProxyScene::portOf(s.gateway) << judge << key
                                     << QByteArray() << QByteArray() << loopback << QByteArray("anonymous");
    QTest::newRow("refused gateway") << TestMode::Chained << loopback << QByteArray::number(s.refusedPort) << judge
                                     << key << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("empty test URL") << TestMode::Proxy << loopback << proxy << QString() << key << QByteArray()
                                    << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("no test mode") << TestMode::None << loopback << proxy << judge << key << QByteArray() << QByteArray()
                                  << QByteArray() << QByteArray();
}

void TestProbe::results()
{
    QFETCH(TestMode, mode);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, port);
    QFETCH(QString, url);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, hostName);
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, ipCell);
    QFETCH(QByteArray, verdictCell);

    ProxyTable table = tableAround(host, port);
    ProbeOnTable run(table, Row, ProbeInput{mode, url, key, hostName, ip});
    Probe &probe = run.probe;
    QSignalSpy finished(&probe, &Probe::finished);
    run.start();
    QVERIFY(finished.wait(20000));
    // The result holds all a consumer needs: the entry as written too.
    QCOMPARE(probe.result().host, host);
    QCOMPARE(probe.result().port, port);
    QCOMPARE(probe.result().row, Row);
    QCOMPARE(probe.result().ip, ipCell);
    QCOMPARE(probe.result().judge, url);

    QCOMPARE(table.cell(Row, ProxyTable::IP), ipCell);
    QCOMPARE(table.cell(Row, ProxyTable::Verdict), verdictCell);
    QVERIFY(vandrel::IsInteger(table.cell(Row, ProxyTable::Time)));
    QCOMPARE(cells(table, Row - 1), QByteArray("before|1|||"));
    QCOMPARE(cells(table, Row + 1), QByteArray("after|2|||"));
    QVERIFY(!probe.isRunning());
}

void TestProbe::tickCapAbortsASilentProxy()
{
    ProxyTable table = tableAround("127.0.0.1", ProxyScene::portOf(scene_->silent));
    ProbeOnTable run(table, Row, ProbeInput{TestMode::Proxy, scene_->judge.url(), "x", {}, {}});
    Probe &probe = run.probe;
    probe.setTickInterval(std::chrono::milliseconds(1));
    QSignalSpy finished(&probe, &Probe::finished);
    run.start();
    QVERIFY(finished.wait(60000));
    // Aborted on the tick that found 1800; the count went on to the end.
    QVERIFY2(vandrel::toInteger(table.cell(Row, ProxyTable::Time)).value_or(0) > Probe::TickCap,
             table.cell(Row, ProxyTable::Time).data());
    QCOMPARE(table.cell(Row, ProxyTable::IP), QByteArrayView());
    QCOMPARE(table.cell(Row, ProxyTable::Verdict), QByteArrayView());
}

void TestProbe::abortEndsWithoutResult()
{
    ProxyTable table = tableAround("127.0.0.1", ProxyScene::portOf(scene_->silent));
    ProbeOnTable run(table, Row, ProbeInput{TestMode::Proxy, scene_->judge.url(), "x", {}, {}});
    Probe &probe = run.probe;
    probe.setTickInterval(std::chrono::milliseconds(5));
    QSignalSpy finished(&probe, &Probe::finished);
    run.start();
    QTRY_VERIFY(probe.elapsedTicks() >= 3);
    probe.abort();
    QVERIFY(finished.wait(5000));
    const qint32 ticks = vandrel::toInteger(table.cell(Row, ProxyTable::Time)).value_or(-1);
    QVERIFY(ticks >= 3 && ticks < Probe::TickCap);
    QCOMPARE(table.cell(Row, ProxyTable::IP), QByteArrayView());
    QCOMPARE(probe.result().failure, vandrel::ProbeFailure::Aborted);
    QTest::qWait(50);
    QCOMPARE(vandrel::toInteger(table.cell(Row, ProxyTable::Time)).value_or(-1), ticks); // the clock stopped
}

void TestProbe::clientEventsInOrder()
{
    Probe probe("localhost", scene_->proxyPort(), Row, ProbeInput{TestMode::Proxy, scene_->judge.url(), "x", {}, {}});
    QStringList events;
    connect(&probe, &Probe::activity, this,
            [&events](vandrel::ProbeActivity activity) { events.append(vandrel::probeActivityText(activity)); });
    QSignalSpy finished(&probe, &Probe::finished);
    probe.start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(events.value(0), QStringLiteral("HostResolved"));
    QCOMPARE(events.value(1), QStringLiteral("Connect"));
    QVERIFY2(events.contains(QStringLiteral("Disconnect")), qPrintable(events.join(u',')));
    QCOMPARE(events.indexOf(QStringLiteral("Disconnect")) > 1, true);
    QCOMPARE(events.last(), QString()); // cleared once over
}

void TestProbe::finishesAfterStartReturns()
{
    // Even a fetch that fails at once reports from the event loop, with the
    // time cell already written.
    ProxyTable table = tableAround("127.0.0.1", "1");
    ProbeOnTable run(table, Row, ProbeInput{TestMode::Proxy, QString(), "x", {}, {}});
    Probe &probe = run.probe;
    QSignalSpy finished(&probe, &Probe::finished);
    run.start();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(table.cell(Row, ProxyTable::Time), QByteArrayView("0"));
    QVERIFY(finished.wait(5000));
    QCOMPARE(table.cell(Row, ProxyTable::Time), QByteArrayView("0"));
}

// A probe that takes up another entry once finished (as a run's engine
// does) gives the result a new probe would: nothing of the entry before
// stays, be it the proxy, the page or the failure.
void TestProbe::anotherEntryAsByANewProbe_data()
{
    QTest::addColumn<Entry>("first");
    QTest::addColumn<Entry>("second");

    ProxyScene &s = *scene_;
    const QByteArray loopback = "127.0.0.1";
    const QString judge = s.judge.url(QStringLiteral("/azenv.php"));
    const Entry working{TestMode::Proxy, loopback, s.proxyPort(), judge};
    const Entry refused{TestMode::Proxy, loopback, QByteArray::number(s.refusedPort), judge};
    const Entry gateway{TestMode::Delegate, loopback, ProxyScene::portOf(s.gateway), judge};
    const Entry notFound{TestMode::Proxy, loopback, s.proxyPort(), s.notFound.url()};
    const Entry noUrl{TestMode::Proxy, loopback, s.proxyPort(), QString()};
    const Entry byName{TestMode::Proxy, "localhost", s.proxyPort(), judge};
    QTest::newRow("working, then refused") << working << refused;
    QTest::newRow("refused, then working") << refused << working;
    QTest::newRow("working, then a gateway (no proxy)") << working << gateway;
    QTest::newRow("refused, then a gateway") << refused << gateway;
    QTest::newRow("gateway, then working") << gateway << working;
    QTest::newRow("404, then working") << notFound << working;
    QTest::newRow("working, then 404") << working << notFound;
    QTest::newRow("no URL, then working") << noUrl << working;
    QTest::newRow("working, then no URL") << working << noUrl;
    QTest::newRow("by name, then by address") << byName << working;
}

void TestProbe::anotherEntryAsByANewProbe()
{
    QFETCH(Entry, first);
    QFETCH(Entry, second);
    const QByteArray key = ProxyScene::KeyPhrase.toByteArray();
    const auto input = [&key](const Entry &e) { return ProbeInput{e.mode, e.url, key, {}, {}}; };

    Probe fresh(second.host, second.port, Row + 1, input(second));
    QSignalSpy freshFinished(&fresh, &Probe::finished);
    fresh.start();
    QVERIFY(freshFinished.wait(20000));

    Probe probe(first.host, first.port, Row, input(first));
    QSignalSpy finished(&probe, &Probe::finished);
    probe.start();
    QVERIFY(finished.wait(20000));
    probe.startAnother(second.host, second.port, Row + 1, input(second));
    QVERIFY(probe.isRunning());
    QCOMPARE(finished.count(), 1); // from the event loop, as start()
    QVERIFY(finished.wait(20000));
    QCOMPARE(outcome(probe.result()), outcome(fresh.result()));
    QVERIFY(!probe.isRunning());
}

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
