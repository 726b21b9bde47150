// The outputs of a check run: a front end that takes results without a
// table, the order the outputs are told in, an output that fails, the list
// file's save policy step by step, and the JSON line of a result.

#include "core/check/checkrun.h"
#include "core/check/listfileoutput.h"
#include "core/check/resultjson.h"
#include "core/check/runoutput.h"
#include "core/list/checksession.h"
#include "core/list/proxytable.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using vandrel::CheckRun;
using vandrel::CheckSession;
using vandrel::ProbeResult;
using vandrel::ProxyTable;
using vandrel::RunOptions;
using When = vandrel::SavePolicy::When;

Q_DECLARE_METATYPE(When)

namespace {

// Writes down every call, in order, as one word each: "start", "row 0",
// "result 0", "flush", "stopping", "end".
class RecordingOutput : public vandrel::RunOutput
{
public:
    void runStarted(qsizetype total) override { calls.append(QStringLiteral("start %1").arg(total)); }
    void rowStarted(qsizetype row) override { calls.append(QStringLiteral("row %1").arg(row)); }
    void resultReady(const ProbeResult &result) override { calls.append(QStringLiteral("result %1").arg(result.row)); }
    void flush() override
    {
        // Flushes that follow one another with no result between them are
        // of no interest here.
        if (!calls.isEmpty() && calls.last() != QStringLiteral("flush"))
            calls.append(QStringLiteral("flush"));
    }
    void runStopping() override { calls.append(QStringLiteral("stopping")); }
    void runFinished(const vandrel::RunEnd &end) override
    {
        calls.append(QStringLiteral("end"));
        ends.append(end);
    }

    QStringList calls;
    QList<vandrel::RunEnd> ends;
};

// Fails in flush() once `after` results came.
class FailingOutput : public vandrel::RunOutput
{
public:
    explicit FailingOutput(int after)
        : after_(after)
    {
    }
    void resultReady(const ProbeResult &) override { ++results_; }
    void flush() override
    {
        if (results_ >= after_)
            throw vandrel::OutputError(QStringLiteral("the disk is full"));
    }

private:
    int after_;
    int results_ = 0;
};

RunOptions optionsFor(const ProxyScene &scene)
{
    RunOptions options;
    options.probe = {vandrel::TestMode::Proxy, scene.judge.url(), ProxyScene::KeyPhrase.toByteArray(), {}, {}};
    options.parallel = 3;
    options.timeout = 5s;
    return options;
}

ProbeResult resultOf(QByteArray host, QByteArray port)
{
    ProbeResult result;
    result.row = 0;
    result.host = std::move(host);
    result.port = std::move(port);
    return result;
}

} // namespace

class TestRunOutputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void resultsWithoutATable();
    void outputsAreToldInOrder();
    void failingOutputEndsTheRun();
    void listFilePolicy_data();
    void listFilePolicy();
    void resultJson_data();
    void resultJson();

private:
    std::unique_ptr<ProxyScene> scene_;
};

void TestRunOutputs::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
}

void TestRunOutputs::resultsWithoutATable()
{
    // A front end that only counts and forwards: no table writer, no list
    // file. Each result alone says what it was about.
    ProxyTable table;
    table.appendRow("127.0.0.1", scene_->proxyPort());
    table.appendRow("u:secret@127.0.0.1", QByteArray::number(scene_->refusedPort));
    table.appendRow("localhost", scene_->proxyPort());
    table.appendRow("bad host", "80");
    CheckSession session;
    QVERIFY(session.setTable(table));
    CheckRun run(session);

    int counted = 0;
    int working = 0;
    vandrel::ResultCallbackOutput counter([&](const ProbeResult &result) {
        ++counted;
        working += result.verdict != vandrel::Verdict::None;
    });
    QList<QByteArray> lines;
    vandrel::JsonLinesOutput json([&lines](const QByteArray &line) { lines.append(line); });
    run.addOutput(&counter);
    run.addOutput(&json);
    QSignalSpy finished(&run, &CheckRun::finished);
    run.start(optionsFor(*scene_));
    QVERIFY(finished.wait(30000));

    QCOMPARE(counted, 4);
    QCOMPARE(working, 2);
    QCOMPARE(lines.size(), 4);
    QMap<QString, QJsonObject> byHost;
    for (const QByteArray &line : std::as_const(lines)) {
        QVERIFY(line.endsWith('\n'));
        const QJsonDocument document = QJsonDocument::fromJson(line);
        QVERIFY2(document.isObject(), line.constData());
        byHost.insert(document.object().value(QStringLiteral("host")).toString(), document.object());
    }
    QCOMPARE(byHost.value(QStringLiteral("127.0.0.1")).value(QStringLiteral("verdict")).toString(),
             QStringLiteral("anonymous"));
    QCOMPARE(byHost.value(QStringLiteral("127.0.0.1")).value(QStringLiteral("port")).toInt(),
             scene_->proxyPort().toInt());
    QCOMPARE(byHost.value(QStringLiteral("localhost")).value(QStringLiteral("ip")).toString(),
             QStringLiteral("127.0.0.1"));
    QCOMPARE(byHost.value(QStringLiteral("u:***@127.0.0.1")).value(QStringLiteral("failure")).toString(),
             QStringLiteral("refused"));
    QCOMPARE(byHost.value(QStringLiteral("bad host")).value(QStringLiteral("failure")).toString(),
             QStringLiteral("bad-entry"));
    // Nobody wrote the table.
    for (qsizetype row = 0; row < session.table().rowCount(); ++row)
        QVERIFY(!session.table().hasResults(row));
}

void TestRunOutputs::outputsAreToldInOrder()
{
    ProxyTable table;
    for (int i = 0; i < 2; ++i)
        table.appendRow("127.0.0.1", scene_->proxyPort());
    table.appendRow("127.0.0.1", ProxyScene::portOf(scene_->silent)); // until stopped
    CheckSession session;
    QVERIFY(session.setTable(table));
    CheckRun run(session);
    RecordingOutput first;
    RecordingOutput second;
    run.addOutput(&first);
    run.addOutput(&second);
    run.addOutput(&first); // once is enough
    RunOptions options = optionsFor(*scene_);
    options.parallel = 1;
    QSignalSpy finished(&run, &CheckRun::finished);
    connect(&run, &CheckRun::rowStarted, &run, [&run](qsizetype row) {
        if (row == 2)
            run.stop();
    });
    run.start(options);
    QVERIFY(finished.wait(30000));

    const QStringList expected = {
        QStringLiteral("start 3"),  QStringLiteral("row 0"),    QStringLiteral("result 0"), QStringLiteral("flush"),
        QStringLiteral("row 1"),    QStringLiteral("result 1"), QStringLiteral("flush"),    QStringLiteral("row 2"),
        QStringLiteral("stopping"), QStringLiteral("result 2"), QStringLiteral("flush"),    QStringLiteral("end"),
    };
    QCOMPARE(first.calls, expected);
    QCOMPARE(second.calls, expected);
    QCOMPARE(first.ends.size(), 1);
    QVERIFY(first.ends[0].stopped);
    QCOMPARE(first.ends[0].finished, 3);
    QCOMPARE(first.ends[0].total, 3);
    QCOMPARE(first.ends[0].error, QString());
}

void TestRunOutputs::failingOutputEndsTheRun()
{
    // The second output fails after the first result: nothing more starts,
    // what is in flight is cut short, and every output still hears the end.
    ProxyTable table;
    table.appendRow("127.0.0.1", scene_->proxyPort());
    for (int i = 0; i < 5; ++i)
        table.appendRow("127.0.0.1", ProxyScene::portOf(scene_->silent));
    CheckSession session;
    QVERIFY(session.setTable(table));
    CheckRun run(session);
    RecordingOutput recorder;
    FailingOutput failing(1);
    RecordingOutput last;
    run.addOutput(&recorder);
    run.addOutput(&failing);
    run.addOutput(&last);
    QSignalSpy failed(&run, &CheckRun::outputFailed);
    QSignalSpy finished(&run, &CheckRun::finished);
    RunOptions options = optionsFor(*scene_);
    options.parallel = 2;
    run.start(options);
    QVERIFY(finished.wait(30000));

    QCOMPARE(run.error(), QStringLiteral("the disk is full"));
    QVERIFY(failed.count() >= 1);
    QVERIFY(!run.stopRequested());
    QCOMPARE(last.calls.last(), QStringLiteral("end"));
    QCOMPARE(last.ends.value(0).error, QStringLiteral("the disk is full"));
    // Two started at once; after the failure no third.
    QCOMPARE(last.calls.filter(QStringLiteral("row ")).size(), 2);
    QCOMPARE(last.calls.filter(QStringLiteral("result ")).size(), 2);
}

void TestRunOutputs::listFilePolicy_data()
{
    // The list file's output driven by hand, one step a letter: r a result,
    // f the flush after it, t forty seconds pass, s Stop, e the end. The
    // saves are written down after each step as the count so far.
    QTest::addColumn<When>("when");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QByteArray>("saves");

    QTest::newRow("after each: one save per flush, however many results")
        << When::EachTest << 60 << QByteArray("rfrrfffe") << QByteArray("01112222");
    QTest::newRow("after each: a Stop does not save the results after it")
        << When::EachTest << 60 << QByteArray("rrsfrfe") << QByteArray("0001111");
    QTest::newRow("end of all: at the end, stopped or not")
        << When::EndAll << 60 << QByteArray("rfrfsrfe") << QByteArray("00000001");
    QTest::newRow("each minute: once more than a minute passed")
        << When::EachTime << 1 << QByteArray("trftrftrfe") << QByteArray("0000011111");
    QTest::newRow("each minute and at the end")
        << When::EachTimeAndEnd << 1 << QByteArray("ttrfrfe") << QByteArray("0001112");
    QTest::newRow("no choice made: the timed saves alone")
        << When::TimedSavesOnly << 1 << QByteArray("rfttrfe") << QByteArray("0000011");
    QTest::newRow("interval 0: every result") << When::EachTime << 0 << QByteArray("trftrfe") << QByteArray("0011122");
    QTest::newRow("never") << When::Never << 0 << QByteArray("trfrfse") << QByteArray("0000000");
}

void TestRunOutputs::listFilePolicy()
{
    QFETCH(When, when);
    QFETCH(int, minutes);
    QFETCH(QByteArray, steps);
    QFETCH(QByteArray, saves);

    CheckSession session;
    session.setOutputFile(TestEnvironment::instance().path(QStringLiteral("policy.txt")));
    int saved = 0;
    connect(&session, &CheckSession::saved, this, [&saved] { ++saved; });
    vandrel::ListFileOutput output(session, {when, minutes});
    vandrel::ListFileOutput::Clock::time_point now{};
    // Time passes with every step a little, as it does in a run.
    output.setClock([&now] { return now += 1ms; });
    output.runStarted(1);
    QByteArray seen;
    for (const char step : steps) {
        switch (step) {
        case 'r':
            output.resultReady(resultOf("127.0.0.1", "80"));
            break;
        case 'f':
            output.flush();
            break;
        case 't':
            now += 40s;
            break;
        case 's':
            output.runStopping();
            break;
        case 'e':
            output.runFinished({});
            break;
        }
        seen += QByteArray::number(saved);
    }
    QCOMPARE(seen, saves);
}

void TestRunOutputs::resultJson_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<bool>("kindFound");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("as written")
        << QByteArray("10.0.0.1") << QByteArray("3128") << false
        << QByteArray(R"({"host":"10.0.0.1","port":3128,"ip":null,"verdict":null,"level":null,)"
                      R"("ticks":0,"ms":0,"status":null,"failure":null,"kind":"socks5",)"
                      R"("exit_ip":null,"reveals":null,"marks":[],"judge":null,"blame":null,"tries":0})");
    QTest::newRow("its kind found, password hidden")
        << QByteArray("u:p@10.0.0.1") << QByteArray("1080") << true
        << QByteArray(R"({"host":"socks5://u:***@10.0.0.1","port":1080,"ip":null,"verdict":null,"level":null,)"
                      R"("ticks":0,"ms":0,"status":null,"failure":null,"kind":"socks5",)"
                      R"("exit_ip":null,"reveals":null,"marks":[],"judge":null,"blame":null,"tries":0})");
    QTest::newRow("a port that is no number")
        << QByteArray("10.0.0.1") << QByteArray("http") << false
        << QByteArray(R"({"host":"10.0.0.1","port":"http","ip":null,)"
                      R"("verdict":null,"level":null,"ticks":0,"ms":0,)"
                      R"("status":null,"failure":null,"kind":"socks5",)"
                      R"("exit_ip":null,"reveals":null,"marks":[],"judge":null,"blame":null,"tries":0})");
}

void TestRunOutputs::resultJson()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, port);
    QFETCH(bool, kindFound);
    QFETCH(QByteArray, line);
    ProbeResult result = resultOf(host, port);
    result.kind = vandrel::ProxyKind::Socks5;
    result.kindFound = kindFound;
    QCOMPARE(vandrel::resultJson(result).line(), line + '\n');

    // A superseded try is not a line of its own.
    QList<QByteArray> lines;
    vandrel::JsonLinesOutput json([&lines](const QByteArray &l) { lines.append(l); });
    result.superseded = true;
    json.resultReady(result);
    QCOMPARE(lines.size(), 0);
}

QTEST_GUILESS_MAIN(TestRunOutputs)
#include "tst_runoutputs.moc"
