// vandrel-check and its test page: the direct fetch before a run, the user's
// address found on the page, and the three levels through real proxies, with
// the built vandrel-judge as the page.

#include "checkprogram.h"
#include "core/list/proxytable.h"
#include "judgeprocess.h"
#include "loopbackhttpserver.h"
#include "proxyscene.h"
#include "squidprocess.h"
#include "testenvironment.h"
#include "tinyproxyprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using vandrel::ProxyTable;

namespace {

const QByteArray JudgeKey = "Vandrel judge page";
const QByteArray AddressLine = "your address, as the test page shows it: ";

QStringList checkArguments(const QString &url, const QByteArray &key = JudgeKey)
{
    // The list path is left out: callers append their own options and then the path.
    return {QStringLiteral("--no-settings"), QStringLiteral("-u"), url, QStringLiteral("-k"), QString::fromUtf8(key),
            QStringLiteral("--timeout"),     QStringLiteral("10")};
}

// The address goes in without brackets, so this fits IPv4 addresses only.
QString judgeUrl(const JudgeProcess &judge)
{
    return QStringLiteral("http://%1:%2/").arg(judge.address().toString()).arg(judge.port());
}

// A non-empty line that is not a JSON object still adds an empty object, so a count of the result
// takes in stray output too.
QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

// A set, because callers care which proxies are in the list, not about their order.
QSet<QByteArray> portsIn(const QByteArray &listText)
{
    QSet<QByteArray> ports;
    for (const QByteArray &line : listText.split('\n')) {
        const QList<QByteArray> cells = line.trimmed().split('\t');
        if (cells.size() > 1)
            ports.insert(cells[1]);
    }
    return ports;
}

} // namespace

// Qt Test runs initTestCase first, then each other test slot once per row of its _data function.
// The members outlive the rows.
class TestCheckJudge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pageNotUsable_data();
    void pageNotUsable();
    void stopDuringTheDirectFetch();
    void callerAddress_data();
    void callerAddress();
    void levels_data();
    void levels();

private:
    // Stands in for a proxy: counts the connections a run makes to it.
    LoopbackHttpServer proxy_{LoopbackHttpServer::status(502)};
    LoopbackHttpServer otherPage_{LoopbackHttpServer::status(200, "It works!")};
    // The body does hold the key phrase, so it must be the 404 status that makes this page
    // unusable.
    LoopbackHttpServer notFound_{LoopbackHttpServer::status(404, JudgeKey + " is not here")};
    // Keeps the direct fetch waiting, so that a test can stop the program in the middle of it.
    LoopbackHttpServer silent_{LoopbackHttpServer::silent()};
    // Serves both as a page that is down and as a list entry that fails at once.
    quint16 refusedPort_ = 0;

    // The judge on 127.0.0.4 and the proxies, each connecting onwards from
    // an address of its own.
    JudgeProcess judge_;
    TinyProxyProcess tinyproxy_; // adds Via
    SquidProcess forwarding_;    // adds Via and X-Forwarded-For: the user's address
    SquidProcess quiet_;         // adds nothing
};

void TestCheckJudge::initTestCase()
{
    // A failed QVERIFY here makes Qt Test skip all the tests, so they can rely on everything below
    // being up.
    for (LoopbackHttpServer *server : {&proxy_, &otherPage_, &notFound_, &silent_})
        QVERIFY(server->listen());
    refusedPort_ = refusedLoopbackPort();
    QVERIFY2(judge_.start(), qPrintable(judge_.errorString()));
    QVERIFY2(tinyproxy_.start(), qPrintable(tinyproxy_.errorString()));
    forwarding_.setForwardedFor(QStringLiteral("on"));
    QVERIFY2(forwarding_.start(), qPrintable(forwarding_.errorString()));
    // With Via left on, this proxy would look like tinyproxy, which the levels test expects to be
    // anonymous and not elite.
    quiet_.setForwardedFor(QStringLiteral("delete"));
    quiet_.setVia(false);
    // Its own Cache-Control: max-age=... would mark it as a proxy.
    quiet_.removeRequestHeader("Cache-Control");
    QVERIFY2(quiet_.start(), qPrintable(quiet_.errorString()));
}

// The page column is a word that the test turns into a URL: anything but "refused" and "404" means
// otherPage_.
void TestCheckJudge::pageNotUsable_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("message"); // after "vandrel-check: the test page URL"

    // The message is compared as a prefix, so it can stop before the port, which differs from run
    // to run.
    QTest::newRow("a judge that is down")
        << QStringLiteral("refused") << QByteArray(" could not be fetched: Failed to connect to 127.0.0.1");
    QTest::newRow("a page that is not there")
        << QStringLiteral("404") << QByteArray(" could not be fetched: the server answered with status 404");
    QTest::newRow("a page without the phrase")
        << QStringLiteral("other")
        << " does not contain the key phrase \"" + JudgeKey + "\": no proxy could get a verdict";
}

// Runs the same list twice: first with the direct fetch, which must refuse the page, then with
// --no-preflight, which must check the proxy in spite of it.
void TestCheckJudge::pageNotUsable()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, message);
    const QString url = page == QLatin1String("refused") ? QStringLiteral("http://127.0.0.1:%1/").arg(refusedPort_)
        : page == QLatin1String("404")                   ? notFound_.url()
                                                         : otherPage_.url();
    const QByteArray list = "127.0.0.1\t" + QByteArray::number(proxy_.port()) + "\r\n";
    const QString path = writeTestFile(QStringLiteral("unusable.txt"), list);
    // With an address given, finding one on the page plays no part, and the page itself is the
    // only ground for refusal. There is no -o, so the checks below look at the list file itself.
    const QStringList arguments = checkArguments(url)
        << QStringLiteral("--json") << QStringLiteral("--ip") << QStringLiteral("192.0.2.1") << path;
    const int connectionsBefore = proxy_.connectionCount();

    // Nothing is checked, nothing written.
    const CheckOutcome refused = CheckProgram::run(arguments);
    // An exit code means something only after a normal exit, so this comes before the comparison
    // with 1.
    QVERIFY2(refused.finished && refused.exitStatus == QProcess::NormalExit, refused.describe());
    QCOMPARE(refused.exitCode, 1);
    const QList<QByteArray> lines = refused.errorLines();
    // Also guards lines[0] below: a failed QCOMPARE leaves the function.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("vandrel-check: the test page " + url.toUtf8() + message), lines[0]);
    QCOMPARE(refused.out, QByteArray());
    QCOMPARE(readTestFile(path), list);
    QCOMPARE(proxy_.connectionCount(), connectionsBefore);

    // Skipped, the run goes ahead as it would have.
    const CheckOutcome skipped = CheckProgram::run(QStringList{QStringLiteral("--no-preflight")} + arguments);
    QVERIFY2(skipped.exitCode == 0, skipped.describe());
    // One entry, one connection. The 502 it gets does not make the run a failure: the exit code is
    // still 0.
    QCOMPARE(proxy_.connectionCount(), connectionsBefore + 1);
    QCOMPARE(jsonLines(skipped.out).size(), 1);
    QCOMPARE(savedCell(path, 0, ProxyTable::IP), QByteArray("127.0.0.1"));
}

// Drives QProcess itself, because it has to act while the program is still running.
void TestCheckJudge::stopDuringTheDirectFetch()
{
    const QByteArray list = "127.0.0.1\t" + QByteArray::number(proxy_.port()) + "\r\n";
    const QString path = writeTestFile(QStringLiteral("stopped-early.txt"), list);
    const int openBefore = silent_.openConnections();
    const int connectionsBefore = proxy_.connectionCount();
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    process.start(CheckProgram::path(), checkArguments(silent_.url()) << path);
    QVERIFY(process.waitForStarted());
    // Waits until the program has connected to the page. A signal sent sooner could arrive before
    // the fetch has begun and test something else.
    QTRY_VERIFY_WITH_TIMEOUT(silent_.openConnections() > openBefore, 20'000);
    process.terminate();
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20'000);
    // The program has to end by itself. Killed by the signal, it would be reported as CrashExit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 128 + 15, the shell's convention for a process ended by SIGTERM, which terminate() sends on
    // Unix.
    QCOMPARE(process.exitCode(), 143);
    QCOMPARE(readTestFile(path), list);
    QCOMPARE(proxy_.connectionCount(), connectionsBefore);
}

// How firstLine is read depends on the row: with exit code 2 it is what follows the page's URL in
// the error, otherwise it is the whole first line. Empty, it means that no address line may
// appear.
void TestCheckJudge::callerAddress_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("firstLine"); // of standard error; empty for none

    const QByteArray found = AddressLine + "127.0.0.1";
    // Listening on 127.0.0.1, the judge's text page shows no address but
    // its own: only its JSON form tells the caller's.
    QTest::newRow("our judge, by its JSON") << QStringLiteral("judge") << QStringList() << 0 << found;
    QTest::newRow("our judge, --ip auto")
        << QStringLiteral("judge") << QStringList{QStringLiteral("--ip"), QStringLiteral("auto")} << 0 << found;
    QTest::newRow("our judge, quiet") << QStringLiteral("judge") << QStringList{QStringLiteral("-q")} << 0
                                      << QByteArray();
    // On 127.0.0.5 a plain echo page shows the caller, 127.0.0.1, and its
    // own host in the Host header.
    QTest::newRow("a plain page, one address") << QStringLiteral("echo elsewhere") << QStringList() << 0 << found;
    QTest::newRow("a plain page, its own address only")
        << QStringLiteral("echo") << QStringList() << 2
        << QByteArray(" shows no address of yours besides its own host's: give yours with --ip");
    QTest::newRow("a plain page, two addresses")
        << QStringLiteral("two") << QStringList() << 2
        << QByteArray(" shows more than one address besides its own host's, so which is yours is not clear: give "
                      "yours with --ip");
    QTest::newRow("two addresses, --ip given")
        << QStringLiteral("two") << QStringList{QStringLiteral("--ip"), QStringLiteral("192.0.2.10")} << 0
        << QByteArray();
    QTest::newRow("two addresses, --ip none")
        << QStringLiteral("two") << QStringList{QStringLiteral("--ip"), QString()} << 0 << QByteArray();
    // The page is not fetched before the run, so its two addresses cannot stop it.
    QTest::newRow("two addresses, no direct fetch")
        << QStringLiteral("two") << QStringList{QStringLiteral("--no-preflight")} << 0 << QByteArray();
}

void TestCheckJudge::callerAddress()
{
    QFETCH(QString, page);
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, firstLine);

    // All three servers are made for each row, but only the one the row names is started.
    JudgeProcess judge;
    LoopbackHttpServer echo(LoopbackHttpServer::echoPage(JudgeKey));
    LoopbackHttpServer two(LoopbackHttpServer::status(200, JudgeKey + "\nseen from 192.0.2.10 for 198.51.100.7\n"));
    QString url;
    if (page == QLatin1String("judge")) {
        QVERIFY2(judge.start({}, QHostAddress(QHostAddress::LocalHost)), qPrintable(judge.errorString()));
        url = judgeUrl(judge);
    } else if (page.startsWith(QLatin1String("echo"))) {
        QVERIFY(echo.listen(QHostAddress(page.endsWith(QLatin1String("elsewhere")) ? QStringLiteral("127.0.0.5")
                                                                                   : QStringLiteral("127.0.0.1"))));
        url = echo.url();
    } else {
        QVERIFY(two.listen());
        url = two.url();
    }
    // An entry that ends at once: the address is what is looked at here.
    const QString path =
        writeTestFile(QStringLiteral("address.txt"), "127.0.0.1\t" + QByteArray::number(refusedPort_) + "\r\n");
    // The + binds tighter than <<, so the row's options come before -o and the path.
    const CheckOutcome outcome =
        CheckProgram::run(checkArguments(url) + extra << QStringLiteral("-o") << QStringLiteral("-") << path);
    QVERIFY2(outcome.finished && outcome.exitCode == exitCode, outcome.describe());
    // value(0) gives an empty array when there are no lines, as in the -q row, where an index
    // would be out of range.
    const QByteArray shown = outcome.errorLines().value(0);
    if (exitCode == 2) {
        QCOMPARE(shown, "vandrel-check: the test page " + url.toUtf8() + firstLine);
        QCOMPARE(outcome.out, QByteArray());
    } else if (!firstLine.isEmpty()) {
        QCOMPARE(shown, firstLine);
    } else {
        // Other lines on standard error are allowed here: only the address line must be missing.
        QVERIFY2(!outcome.err.contains(AddressLine), outcome.err);
    }
    if (extra.contains(QStringLiteral("-q")))
        QCOMPARE(outcome.err, QByteArray());
}

void TestCheckJudge::levels_data()
{
    QTest::addColumn<QString>("only");
    QTest::addColumn<QStringList>("kept"); // the proxies in the written list

    const QString tiny = QStringLiteral("tinyproxy");
    const QString forwarding = QStringLiteral("squid forwarding");
    const QString quiet = QStringLiteral("squid quiet");
    QTest::newRow("all") << QString() << QStringList{tiny, forwarding, quiet, QStringLiteral("refused")};
    QTest::newRow("working") << QStringLiteral("working") << QStringList{tiny, forwarding, quiet};
    // The level is a lower limit: anonymous keeps the elite proxy too and drops the transparent
    // one.
    QTest::newRow("anonymous") << QStringLiteral("anonymous") << QStringList{tiny, quiet};
    QTest::newRow("elite") << QStringLiteral("elite") << QStringList{quiet};
}

void TestCheckJudge::levels()
{
    QFETCH(QString, only);
    QFETCH(QStringList, kept);

    // The user is 127.0.0.1, as the direct fetch finds.
    const QHash<QString, QByteArray> ports = {
        {QStringLiteral("tinyproxy"), QByteArray::number(tinyproxy_.port())},
        {QStringLiteral("squid forwarding"), QByteArray::number(forwarding_.port())},
        {QStringLiteral("squid quiet"), QByteArray::number(quiet_.port())},
        {QStringLiteral("refused"), QByteArray::number(refusedPort_)},
    };
    QByteArray list;
    // QHash has no fixed order, so the rows can come in any order and results are matched by port,
    // not by row.
    for (const QByteArray &port : ports)
        list += "127.0.0.1\t" + port + "\r\n";
    const QString path = writeTestFile(QStringLiteral("levels.txt"), list);
    const QString output = TestEnvironment::instance().path(QStringLiteral("levels-out.txt"));
    QStringList arguments = checkArguments(judgeUrl(judge_))
        << QStringLiteral("--json") << QStringLiteral("-o") << output;
    if (!only.isEmpty())
        arguments << QStringLiteral("--only") << only;
    const CheckOutcome outcome = CheckProgram::run(arguments << path);
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    QCOMPARE(outcome.errorLines().value(0), AddressLine + "127.0.0.1");

    // Every probe has its line, whatever the list keeps; the level refines
    // the verdict.
    QHash<QByteArray, QJsonObject> byPort;
    for (const QJsonObject &object : jsonLines(outcome.out))
        byPort.insert(QByteArray::number(object.value(QStringLiteral("port")).toInteger()), object);
    // Four different ports: a proxy without a line, or two lines for one port, would make this
    // smaller.
    QCOMPARE(byPort.size(), 4);
    // A failed comparison returns from the lambda only, so the remaining proxies are still
    // checked.
    auto check = [&](const QString &proxy, const QJsonValue &verdict, const QJsonValue &level) {
        const QJsonObject object = byPort.value(ports.value(proxy));
        QCOMPARE(object.value(QStringLiteral("verdict")), verdict);
        QVERIFY2(object.value(QStringLiteral("level")) == level, QJsonDocument(object).toJson().constData());
    };
    check(QStringLiteral("tinyproxy"), QStringLiteral("anonymous"), QStringLiteral("anonymous"));
    check(QStringLiteral("squid forwarding"), QStringLiteral("non-anonymous"), QStringLiteral("transparent"));
    check(QStringLiteral("squid quiet"), QStringLiteral("anonymous"), QStringLiteral("elite"));
    // Both keys have to be there with the value null: a missing key reads as undefined, which does
    // not equal null.
    check(QStringLiteral("refused"), QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Null));

    // The list keeps its two verdicts; --only picks by level.
    const QByteArray written = readTestFile(output);
    QVERIFY2(!written.contains("elite") && !written.contains("transparent"), written);
    QSet<QByteArray> expected;
    for (const QString &proxy : kept)
        expected.insert(ports.value(proxy));
    // Compared as sets, this catches a proxy wrongly dropped as well as one wrongly kept.
    QCOMPARE(portsIn(written), expected);
}

// Needs only a QCoreApplication, so no display. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCheckJudge)
#include "tst_cli_judge.moc"
