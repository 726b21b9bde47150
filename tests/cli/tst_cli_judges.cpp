// vandrel-check over several test pages: a page stopped in the middle of a
// run and started again, every page down past --judge-wait, a page that
// answers slowly, --judges files, retries of unlucky proxies and the user's
// own target sites, through real tinyproxy and squid on loopback.

#include "checkprogram.h"
#include "loopbackhttpserver.h"
#include "squidprocess.h"
#include "testenvironment.h"
#include "tinyproxyprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const QByteArray KeyPhrase = "Judge of judges";

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

QString text(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toString();
}

// `count` lines of the same proxy: each is probed on its own.
QString listOf(quint16 port, int count, const QString &name)
{
    QByteArray list;
    for (int i = 0; i < count; ++i)
        list += "127.0.0.1\t" + QByteArray::number(port) + "\r\n";
    return writeTestFile(name, list);
}

// A test page on loopback that counts who asks: the proxies' requests (with
// tinyproxy's Via) apart from the direct ones of the direct fetch and the
// canaries. `proxied` is told of each proxied request as it comes.
struct CountingJudge
{
    explicit CountingJudge()
        : server([this](const HttpRequest &request) {
            const bool viaProxy = !request.header("Via").isEmpty();
            if (viaProxy) {
                ++proxiedCount;
                if (proxied)
                    proxied(proxiedCount);
            } else {
                ++directCount;
            }
            return LoopbackHttpServer::echoPage(KeyPhrase)(request);
        })
    {
    }

    int proxiedCount = 0;
    int directCount = 0;
    std::function<void(int)> proxied;
    LoopbackHttpServer server;
};

} // namespace

class TestCliJudges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void judgeStoppedAndStartedAgain();
    void everyJudgeDownPastTheWait();
    void slowJudgeTakenOut();
    void judgesFile_data();
    void judgesFile();
    void judgeDownBeforeTheRun();
    void retries_data();
    void retries();
    void targets_data();
    void targets();
    void requireTargets_data();
    void requireTargets();

private:
    QStringList arguments(const QStringList &urls, const QString &canary = QStringLiteral("0.1")) const;

    TinyProxyProcess tinyproxy_;
    SquidProcess squid_;
};

void TestCliJudges::initTestCase()
{
    QVERIFY2(tinyproxy_.start(), qPrintable(tinyproxy_.errorString()));
    QVERIFY2(squid_.start(), qPrintable(squid_.errorString()));
}

// The pages, a canary every 100 ms unless told and no address of ours to
// look for.
QStringList TestCliJudges::arguments(const QStringList &urls, const QString &canary) const
{
    QStringList arguments{QStringLiteral("--no-settings"),
                          QStringLiteral("-k"),
                          QString::fromLatin1(KeyPhrase),
                          QStringLiteral("--ip"),
                          QString(),
                          QStringLiteral("--canary"),
                          canary,
                          QStringLiteral("--json")};
    for (const QString &url : urls)
        arguments << QStringLiteral("-u") << url;
    return arguments;
}

void TestCliJudges::judgeStoppedAndStartedAgain()
{
    CountingJudge a;
    CountingJudge b;
    QVERIFY(a.server.listen());
    QVERIFY(b.server.listen());
    // Each page takes 30 ms, so that the run outlasts the outage however fast
    // the machine: 1000 rows 8 at a time take at least 3.75 s, of which the
    // outage takes at most two canaries, 2 s.
    a.server.setReplyDelay(30);
    b.server.setReplyDelay(30);
    // The second page stops after 40 of the proxies' requests ...
    b.proxied = [&b](int count) {
        if (count == 40)
            QTimer::singleShot(0, &b.server, [&b] { b.server.pause(); });
    };
    int proxiedByBBeforeItWasBack = -1;
    // A canary a second: the probes routed to the stopped page before its
    // canary tells fail through it, and are run again.
    const int rows = 1000;
    const QString list = listOf(tinyproxy_.port(), rows, QStringLiteral("stopped-judge.txt"));
    const QString output = TestEnvironment::instance().path(QStringLiteral("stopped-judge-out.txt"));
    const CheckOutcome outcome = CheckProgram::runWatched(
        arguments({a.server.url(), b.server.url()}, QStringLiteral("1"))
            << QStringLiteral("-j") << QStringLiteral("8") << QStringLiteral("-o") << output << list,
        [&](const QByteArray &errors) {
            // ... and starts again once the run has seen it down.
            if (errors.contains(b.server.url().toLatin1() + " is down") && !b.server.isListening()) {
                proxiedByBBeforeItWasBack = b.proxiedCount;
                QVERIFY(b.server.resume());
            }
        });
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    QVERIFY2(proxiedByBBeforeItWasBack >= 0, outcome.err);
    QVERIFY2(outcome.err.contains(b.server.url().toLatin1() + " is back"), outcome.err);

    const QList<QJsonObject> lines = jsonLines(outcome.out);
    QCOMPARE(lines.size(), rows);
    int ranAgain = 0;
    for (const QJsonObject &line : lines) {
        // No proxy was recorded dead for the page's sake.
        QVERIFY2(!text(line, "verdict").isEmpty(), QJsonDocument(line).toJson());
        QVERIFY(line.value(QStringLiteral("blame")).isNull());
        const QString judge = text(line, "judge");
        QVERIFY(judge == a.server.url() || judge == b.server.url());
        if (line.value(QStringLiteral("tries")).toInt() > 1) {
            // Run again through the page that was up.
            QCOMPARE(judge, a.server.url());
            ++ranAgain;
        }
    }
    QVERIFY2(ranAgain > 0, "no probe failed through the stopped page: it stopped too late");
    // Back in the turn once its canary passed.
    QVERIFY2(b.proxiedCount > proxiedByBBeforeItWasBack, outcome.err);
    // The canaries: at most one a page per interval, not one a probe.
    QVERIFY2(a.directCount < rows / 4, QByteArray::number(a.directCount) + "\n" + outcome.err);
    QVERIFY(readTestFile(output).count("anonymous") == rows);
}

void TestCliJudges::everyJudgeDownPastTheWait()
{
    CountingJudge a;
    QVERIFY(a.server.listen());
    a.server.setReplyDelay(5);
    a.proxied = [&a](int count) {
        if (count == 30)
            QTimer::singleShot(0, &a.server, [&a] { a.server.pause(); });
    };
    const int rows = 400;
    const QString list = listOf(tinyproxy_.port(), rows, QStringLiteral("all-down.txt"));
    const QString output = TestEnvironment::instance().path(QStringLiteral("all-down-out.txt"));
    const CheckOutcome outcome = CheckProgram::run(
        // A canary a second: the probes routed to the page before its canary
        // tells fail through it and wait to be run again.
        arguments({a.server.url()}, QStringLiteral("1"))
        << QStringLiteral("--judge-wait") << QStringLiteral("0.5") << QStringLiteral("--save") << QStringLiteral("each")
        << QStringLiteral("-j") << QStringLiteral("2") << QStringLiteral("-o") << output << list);
    QVERIFY2(outcome.finished && outcome.exitCode == 1, outcome.describe());
    QVERIFY2(outcome.err.contains("every test page has been down for 0.5 s: " + a.server.url().toLatin1()),
             outcome.err);
    // The results so far are saved; the probes the page failed say whose
    // fault it was.
    const QByteArray saved = readTestFile(output);
    QCOMPARE(saved.count("\r\n"), rows);
    QVERIFY2(saved.count("anonymous") >= 29, saved.left(2000));
    const QList<QJsonObject> lines = jsonLines(outcome.out);
    int judgesFault = 0;
    for (const QJsonObject &line : lines) {
        if (text(line, "blame") == QLatin1String("judge"))
            ++judgesFault;
        else
            QVERIFY2(!text(line, "verdict").isEmpty(), QJsonDocument(line).toJson());
    }
    QVERIFY(judgesFault > 0);
    QVERIFY2(outcome.err.contains("for the test page)"), outcome.err);
}

void TestCliJudges::slowJudgeTakenOut()
{
    CountingJudge a;
    CountingJudge b;
    QVERIFY(a.server.listen());
    QVERIFY(b.server.listen());
    a.server.setReplyDelay(5);
    // After 20 proxied requests the second page takes 2.5 s for everyone:
    // its pages still come, but its canary is far past its baseline.
    b.proxied = [&b](int count) {
        if (count == 20)
            b.server.setReplyDelay(2500);
    };
    const int rows = 300;
    const QString list = listOf(tinyproxy_.port(), rows, QStringLiteral("slow-judge.txt"));
    const CheckOutcome outcome =
        CheckProgram::run(arguments({a.server.url(), b.server.url()})
                          << QStringLiteral("-j") << QStringLiteral("4") << QStringLiteral("--save")
                          << QStringLiteral("none") << QStringLiteral("-o") << QStringLiteral("-") << list);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    QVERIFY2(outcome.err.contains(b.server.url().toLatin1() + " is down (the direct fetch took"), outcome.err);
    const QList<QJsonObject> lines = jsonLines(outcome.out);
    QCOMPARE(lines.size(), rows);
    int throughB = 0;
    for (const QJsonObject &line : lines) {
        QVERIFY2(!text(line, "verdict").isEmpty(), QJsonDocument(line).toJson());
        throughB += text(line, "judge") == b.server.url();
    }
    // Out of the turn once its canary was slow.
    QVERIFY2(throughB < rows / 4, QByteArray::number(throughB));
}

void TestCliJudges::judgesFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QByteArray>("error"); // empty: the run goes through both pages

    QTest::newRow("two pages, one with its own key, one taking --key")
        << QByteArray("# the pages\r\n\r\nA\t" + KeyPhrase + "\r\nB\n") << true << QByteArray();
    QTest::newRow("no URL") << QByteArray("# x\nftp://example.org/\tkey\n") << true
                            << QByteArray(", line 2: \"ftp://example.org/\" is no http:// or https:// URL");
    QTest::newRow("an empty key after the TAB")
        << QByteArray("A\n\nB\t\n") << true << QByteArray(", line 3: the key phrase after the TAB is empty");
    QTest::newRow("no key anywhere") << QByteArray("A\t" + KeyPhrase + "\nB\n") << false
                                     << QByteArray(", line 2: no key phrase after a TAB, and no --key for it");
    QTest::newRow("no page") << QByteArray("# only a comment\n\n") << true << QByteArray("names no test page");
}

void TestCliJudges::judgesFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, withKey);
    QFETCH(QByteArray, error);
    CountingJudge a;
    CountingJudge b;
    QVERIFY(a.server.listen());
    QVERIFY(b.server.listen());
    file.replace("A", a.server.url().toLatin1()).replace("B", b.server.url().toLatin1());
    const QString judges = writeTestFile(QStringLiteral("judges.txt"), file);
    const QString list = listOf(tinyproxy_.port(), 20, QStringLiteral("judges-file-list.txt"));
    QStringList args{QStringLiteral("--no-settings"),
                     QStringLiteral("--ip"),
                     QString(),
                     QStringLiteral("--json"),
                     QStringLiteral("--judges"),
                     judges,
                     QStringLiteral("-o"),
                     QStringLiteral("-"),
                     QStringLiteral("--save"),
                     QStringLiteral("none"),
                     list};
    if (withKey)
        args << QStringLiteral("-k") << QString::fromLatin1(KeyPhrase);
    const CheckOutcome outcome = CheckProgram::run(args);
    QVERIFY(outcome.finished);
    if (!error.isEmpty()) {
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.contains(error), outcome.err);
        QCOMPARE(a.proxiedCount + b.proxiedCount, 0);
        return;
    }
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    for (const QJsonObject &line : jsonLines(outcome.out))
        QVERIFY2(!text(line, "verdict").isEmpty(), QJsonDocument(line).toJson());
    // In turn: both pages had their share.
    QCOMPARE(a.proxiedCount + b.proxiedCount, 20);
    QVERIFY(a.proxiedCount >= 5 && b.proxiedCount >= 5);
}

void TestCliJudges::judgeDownBeforeTheRun()
{
    CountingJudge a;
    QVERIFY(a.server.listen());
    LoopbackHttpServer keyless(LoopbackHttpServer::status(200, "no phrase here"));
    QVERIFY(keyless.listen());
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(refusedLoopbackPort());
    const QString list = listOf(tinyproxy_.port(), 10, QStringLiteral("down-before-list.txt"));
    const QStringList rest{QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("--save"), QStringLiteral("none"),
                           list};

    // The pages that fail are named and left out; the run goes on with the
    // rest.
    CheckOutcome outcome = CheckProgram::run(arguments({refused, a.server.url(), keyless.url()}) << rest);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    QVERIFY2(outcome.err.contains("the test page " + refused.toLatin1() + " could not be fetched"), outcome.err);
    QVERIFY2(outcome.err.contains(keyless.url().toLatin1() + " does not contain the key phrase"), outcome.err);
    QVERIFY(outcome.err.contains("the run goes on without it"));
    for (const QJsonObject &line : jsonLines(outcome.out))
        QCOMPARE(text(line, "judge"), a.server.url());
    QCOMPARE(a.proxiedCount, 10);

    // None left: nothing is checked.
    outcome = CheckProgram::run(arguments({refused, keyless.url()}) << rest);
    QVERIFY2(outcome.finished && outcome.exitCode == 1, outcome.describe());
    QVERIFY2(outcome.err.contains("no test page could be fetched directly with its key phrase"), outcome.err);
    QVERIFY(outcome.out.isEmpty());
}

void TestCliJudges::retries_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("working");
    QTest::addColumn<int>("tries");
    QTest::addColumn<QString>("failure");

    QTest::newRow("broken off, then served, one retry") << QStringLiteral("broken") << 1 << true << 2 << QString();
    QTest::newRow("broken off, no retry") << QStringLiteral("broken") << 0 << false << 1 << QStringLiteral("transfer");
    QTest::newRow("silent, then served, two retries") << QStringLiteral("silent") << 2 << true << 2 << QString();
    QTest::newRow("no key: final") << QStringLiteral("nokey") << 2 << false << 1 << QString();
    QTest::newRow("refused: final") << QStringLiteral("refused") << 2 << false << 1 << QStringLiteral("refused");
}

void TestCliJudges::retries()
{
    QFETCH(QString, behaviour);
    QFETCH(int, retries);
    QFETCH(bool, working);
    QFETCH(int, tries);
    QFETCH(QString, failure);
    CountingJudge judge;
    QVERIFY(judge.server.listen());
    // A proxy of our own that fails its first request as told and serves
    // the test page from the second on.
    int requests = 0;
    LoopbackHttpServer proxy([&](const HttpRequest &request) -> QByteArray {
        ++requests;
        if (behaviour == QLatin1String("nokey"))
            return LoopbackHttpServer::reply(200, "a page of the proxy's own");
        if (requests == 1 && behaviour == QLatin1String("broken"))
            return LoopbackHttpServer::brokenOff("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\nthe start of it");
        if (requests == 1 && behaviour == QLatin1String("silent"))
            return {};
        return LoopbackHttpServer::echoPage(KeyPhrase)(request);
    });
    QVERIFY(proxy.listen());
    const quint16 port = behaviour == QLatin1String("refused") ? refusedLoopbackPort() : proxy.port();
    const QString list = listOf(port, 1, QStringLiteral("retries-list.txt"));
    const CheckOutcome outcome =
        CheckProgram::run(arguments({judge.server.url()})
                          << QStringLiteral("--retries") << QString::number(retries) << QStringLiteral("--timeout")
                          << QStringLiteral("1") << QStringLiteral("-o") << QStringLiteral("-")
                          << QStringLiteral("--save") << QStringLiteral("none") << list);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    const QList<QJsonObject> lines = jsonLines(outcome.out);
    QCOMPARE(lines.size(), 1); // one line, however many tries
    const QJsonObject line = lines.constFirst();
    QCOMPARE(!text(line, "verdict").isEmpty(), working);
    QCOMPARE(line.value(QStringLiteral("tries")).toInt(), tries);
    QCOMPARE(text(line, "failure"), failure);
    QCOMPARE(text(line, "blame"), working ? QString() : QStringLiteral("proxy"));
}

void TestCliJudges::targets_data()
{
    QTest::addColumn<bool>("throughSquid");
    QTest::addColumn<QString>("target"); // shop, plain or refused
    QTest::addColumn<QByteArray>("targetKey");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");

    for (const bool squid : {false, true}) {
        const QByteArray via = squid ? "squid: " : "tinyproxy: ";
        QTest::newRow(via + "the real page, its key")
            << squid << QStringLiteral("shop") << QByteArray("Add to cart") << true << 200;
        QTest::newRow(via + "another page, the key missing")
            << squid << QStringLiteral("plain") << QByteArray("Add to cart") << false << 200;
        QTest::newRow(via + "any 2xx without a key") << squid << QStringLiteral("plain") << QByteArray() << true << 200;
        QTest::newRow(via + "not found") << squid << QStringLiteral("missing") << QByteArray() << false << 404;
    }
}

void TestCliJudges::targets()
{
    QFETCH(bool, throughSquid);
    QFETCH(QString, target);
    QFETCH(QByteArray, targetKey);
    QFETCH(bool, ok);
    QFETCH(int, status);
    CountingJudge judge;
    QVERIFY(judge.server.listen());
    // Never kept by squid: each proxy's fetch reaches the site.
    const QList<QPair<QByteArray, QByteArray>> noStore{{"Cache-Control", "no-store"}};
    LoopbackHttpServer site([noStore](const HttpRequest &request) {
        if (request.target.endsWith("/shop"))
            return LoopbackHttpServer::reply(200, "<button>Add to cart</button>", noStore);
        if (request.target.endsWith("/plain"))
            return LoopbackHttpServer::reply(200, "hello", noStore);
        return LoopbackHttpServer::reply(404, "not here", noStore);
    });
    QVERIFY(site.listen());
    const quint16 proxyPort = throughSquid ? squid_.port() : tinyproxy_.port();
    // Two working proxies and a dead one, which the site never hears from.
    const QString list =
        writeTestFile(QStringLiteral("targets-list.txt"),
                      "127.0.0.1\t" + QByteArray::number(proxyPort) + "\r\n127.0.0.1\t" + QByteArray::number(proxyPort)
                          + "\r\n127.0.0.1\t" + QByteArray::number(refusedLoopbackPort()) + "\r\n");
    QStringList args = arguments({judge.server.url()})
        << QStringLiteral("--target") << site.url(QLatin1Char('/') + target) << QStringLiteral("-o")
        << QStringLiteral("-") << QStringLiteral("--save") << QStringLiteral("none") << list;
    if (!targetKey.isEmpty())
        args << QStringLiteral("--target-key") << QString::fromLatin1(targetKey);
    const CheckOutcome outcome = CheckProgram::run(args);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    int withTargets = 0;
    for (const QJsonObject &line : jsonLines(outcome.out)) {
        const QJsonArray targets = line.value(QStringLiteral("targets")).toArray();
        if (text(line, "verdict").isEmpty()) {
            QVERIFY(targets.isEmpty());
            continue;
        }
        ++withTargets;
        QCOMPARE(targets.size(), 1);
        const QJsonObject fetched = targets.first().toObject();
        QCOMPARE(text(fetched, "url"), site.url(QLatin1Char('/') + target));
        QCOMPARE(fetched.value(QStringLiteral("ok")).toBool(), ok);
        QCOMPARE(fetched.value(QStringLiteral("status")).toInt(), status);
        QVERIFY(fetched.value(QStringLiteral("ms")).isDouble());
    }
    QCOMPARE(withTargets, 2);
    // Through the proxies that passed, and only those.
    QCOMPARE(site.requests().size(), 2);
    for (const HttpRequest &request : site.requests())
        QVERIFY(request.peerAddress != "127.0.0.1");
}

void TestCliJudges::requireTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("written");

    QTest::newRow("reached: kept") << QStringLiteral("up") << 1;
    QTest::newRow("refused: not working") << QStringLiteral("refused") << 0;
}

void TestCliJudges::requireTargets()
{
    QFETCH(QString, target);
    QFETCH(int, written);
    CountingJudge judge;
    QVERIFY(judge.server.listen());
    LoopbackHttpServer site(LoopbackHttpServer::status(200, "site"));
    QVERIFY(site.listen());
    const QString url =
        target == QLatin1String("up") ? site.url() : QStringLiteral("http://127.0.0.1:%1/").arg(refusedLoopbackPort());
    const QString list = listOf(tinyproxy_.port(), 1, QStringLiteral("require-list.txt"));
    const QString output = TestEnvironment::instance().path(QStringLiteral("require-out.txt"));
    const CheckOutcome outcome = CheckProgram::run(
        arguments({judge.server.url()}) << QStringLiteral("--target") << url << QStringLiteral("--require-targets")
                                        << QStringLiteral("--only") << QStringLiteral("working") << QStringLiteral("-o")
                                        << output << list);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    QCOMPARE(readTestFile(output).count("\r\n"), written);
}

QTEST_GUILESS_MAIN(TestCliJudges)
#include "tst_cli_judges.moc"
