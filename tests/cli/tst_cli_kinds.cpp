// vandrel-check with every kind of proxy on loopback: entries with schemes
// and credentials, --kind, --kind auto on a mixed list of loose lines, bad
// lines, IPv6, and that no password is ever printed.

#include "checkprogram.h"
#include "danteprocess.h"
#include "loopbackhttpserver.h"
#include "microsocksprocess.h"
#include "serverprocess.h"
#include "testenvironment.h"
#include "tinyproxyprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

constexpr QByteArrayView KeyPhrase = "Proxy judge page";
// In every entry with credentials; it must never be printed.
constexpr QByteArrayView Password = "Zq8-secret";

QByteArray port(quint16 number)
{
    return QByteArray::number(number);
}

// The JSON lines of standard output by their host and port.
QHash<QByteArray, QJsonObject> jsonByEntry(const QByteArray &out)
{
    QHash<QByteArray, QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        objects.insert(object.value(QStringLiteral("host")).toString().toLatin1() + ' '
                           + QByteArray::number(object.value(QStringLiteral("port")).toInteger()),
                       object);
    }
    return objects;
}

} // namespace

class TestCliKinds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void kindsFoundOnALooseList();
    void kindGivenForEntriesWithoutAScheme();
    void passwordNeverPrinted();
    void badLooseLine();
    void ipv6();
    void kindOptionChecked_data();
    void kindOptionChecked();

private:
    QStringList judgeArguments(const QString &timeout = QStringLiteral("3")) const;

    std::unique_ptr<LoopbackHttpServer> judge_;
    TinyProxyProcess tinyproxy_;
    TinyProxyProcess tinyproxyWithAuth_;
    MicrosocksProcess microsocks_;
    MicrosocksProcess microsocksWithAuth_;
    DanteProcess dante_;
    quint16 refused_ = 0;
};

void TestCliKinds::initTestCase()
{
    judge_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    QVERIFY(judge_->listen());
    QVERIFY2(tinyproxy_.start(), qPrintable(tinyproxy_.errorString()));
    tinyproxyWithAuth_.requireCredentials("alice", Password.toByteArray());
    QVERIFY2(tinyproxyWithAuth_.start(), qPrintable(tinyproxyWithAuth_.errorString()));
    QVERIFY2(microsocks_.start(), qPrintable(microsocks_.errorString()));
    microsocksWithAuth_.requireCredentials("bob", Password.toByteArray());
    QVERIFY2(microsocksWithAuth_.start(), qPrintable(microsocksWithAuth_.errorString()));
    QVERIFY2(dante_.start(), qPrintable(dante_.errorString()));
    refused_ = refusedLoopbackPort();
}

QStringList TestCliKinds::judgeArguments(const QString &timeout) const
{
    // No address of ours to look for, nor to find before the run.
    return CheckProgram::judgeArguments(judge_->url(QStringLiteral("/judge")), KeyPhrase)
        << QStringLiteral("--timeout") << timeout;
}

void TestCliKinds::kindsFoundOnALooseList()
{
    // Loose lines as public lists have them, and a line of the list file.
    const QByteArray list = "# mixed\n127.0.0.1:" + port(tinyproxy_.port()) + "\n127.0.0.1:" + port(microsocks_.port())
        + "\n127.0.0.1\t" + port(dante_.port()) + "\t\t\t\tnote\n127.0.0.1:" + port(refused_)
        + "\nsocks4://127.0.0.1:" + port(dante_.port()) + "/\n";
    const QString path = writeTestFile(QStringLiteral("mixed.txt"), list);
    const CheckOutcome outcome = CheckProgram::run(
        judgeArguments() << QStringLiteral("--kind") << QStringLiteral("auto") << QStringLiteral("--json") << path);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());

    // Written back in the list file's form, each kind found as the entry's
    // scheme, an entry none reached as it was, further fields kept, and the
    // comment where it was.
    const QByteArray expected = "http://127.0.0.1\t" + port(tinyproxy_.port()) + "\t127.0.0.1\tanonymous\t";
    QList<QByteArray> lines = readTestFile(path).split('\n');
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.takeFirst(), QByteArray("# mixed\r"));
    QVERIFY2(lines[0].startsWith(expected), lines[0]);
    QVERIFY2(lines[1].startsWith("socks5://127.0.0.1\t" + port(microsocks_.port()) + "\t127.0.0.1\tanonymous\t"),
             lines[1]);
    // dante speaks SOCKS5 as well, the first in order.
    QVERIFY2(lines[2].startsWith("socks5://127.0.0.1\t" + port(dante_.port()) + "\t127.0.0.1\tanonymous\t"), lines[2]);
    QVERIFY2(lines[2].endsWith("\tnote\r"), lines[2]);
    QVERIFY2(lines[3].startsWith("127.0.0.1\t" + port(refused_) + "\t\t\t"), lines[3]);
    QVERIFY2(lines[4].startsWith("socks4://127.0.0.1\t" + port(dante_.port()) + "\t127.0.0.1\tanonymous\t"), lines[4]);

    const QHash<QByteArray, QJsonObject> json = jsonByEntry(outcome.out);
    QCOMPARE(json.size(), 5);
    const auto kindOf = [&json](const QByteArray &entry) { return json.value(entry).value(QStringLiteral("kind")); };
    QCOMPARE(kindOf("http://127.0.0.1 " + port(tinyproxy_.port())), QJsonValue(QStringLiteral("http")));
    QCOMPARE(kindOf("socks5://127.0.0.1 " + port(microsocks_.port())), QJsonValue(QStringLiteral("socks5")));
    QCOMPARE(kindOf("socks4://127.0.0.1 " + port(dante_.port())), QJsonValue(QStringLiteral("socks4")));
    const QJsonObject refused = json.value("127.0.0.1 " + port(refused_));
    QCOMPARE(refused.value(QStringLiteral("failure")), QJsonValue(QStringLiteral("refused")));
    QCOMPARE(refused.value(QStringLiteral("kind")), QJsonValue(QStringLiteral("http")));

    // The next run goes straight to the kinds found.
    const CheckOutcome again = CheckProgram::run(judgeArguments() << QStringLiteral("--json") << path);
    QVERIFY2(again.exitCode == 0, again.describe());
    QCOMPARE(
        jsonByEntry(again.out).value("socks5://127.0.0.1 " + port(microsocks_.port())).value(QStringLiteral("verdict")),
        QJsonValue(QStringLiteral("anonymous")));
}

void TestCliKinds::kindGivenForEntriesWithoutAScheme()
{
    const QByteArray list = "127.0.0.1\t" + port(microsocks_.port()) + "\r\nhttp://127.0.0.1\t"
        + port(tinyproxy_.port()) + "\r\n127.0.0.1\t" + port(tinyproxy_.port()) + "\r\n";
    const CheckOutcome outcome =
        CheckProgram::run(judgeArguments(QStringLiteral("1"))
                              << QStringLiteral("--kind") << QStringLiteral("socks5") << QStringLiteral("-"),
                          list);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    // Entries are written as they were: --kind names no kind into them.
    const QList<QByteArray> lines = outcome.out.split('\n');
    QVERIFY2(lines[0].startsWith("127.0.0.1\t" + port(microsocks_.port()) + "\t127.0.0.1\tanonymous\t"), lines[0]);
    QVERIFY2(lines[1].startsWith("http://127.0.0.1\t" + port(tinyproxy_.port()) + "\t127.0.0.1\tanonymous\t"),
             lines[1]);
    // An HTTP proxy taken for SOCKS5 never answers.
    QVERIFY2(lines[2].startsWith("127.0.0.1\t" + port(tinyproxy_.port()) + "\t\t\t"), lines[2]);
}

void TestCliKinds::passwordNeverPrinted()
{
    // Right and wrong credentials, at both kinds of server, a loose line
    // among them, and a gateway mode that refuses them.
    const QByteArray wrong = "Wr0ng-" + Password.toByteArray();
    const QByteArray list = "alice:" + Password.toByteArray() + "@127.0.0.1\t" + port(tinyproxyWithAuth_.port())
        + "\r\neve:" + wrong + "@127.0.0.1\t" + port(tinyproxyWithAuth_.port())
        + "\r\nsocks5://bob:" + Password.toByteArray() + "@127.0.0.1:" + port(microsocksWithAuth_.port())
        + "\r\nsocks5://eve:" + wrong + "@127.0.0.1:" + port(microsocksWithAuth_.port()) + "\r\nsocks5://127.0.0.1:"
        + port(microsocksWithAuth_.port()) + "\r\n127.0.0.1\t" + port(tinyproxyWithAuth_.port()) + "\r\n";
    const QString path = writeTestFile(QStringLiteral("credentials.txt"), list);
    const QString output = TestEnvironment::instance().path(QStringLiteral("credentials-out.txt"));
    QProcessEnvironment environment = CheckProgram::environment();
    environment.insert(QStringLiteral("VANDREL_PROGRESS_INTERVAL_MS"), QStringLiteral("10"));
    const CheckOutcome outcome =
        CheckProgram::run(judgeArguments() << QStringLiteral("--json") << QStringLiteral("--progress")
                                           << QStringLiteral("-o") << output << path,
                          {}, environment);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    QVERIFY2(!outcome.out.contains(Password) && !outcome.err.contains(Password), outcome.describe());

    const QHash<QByteArray, QJsonObject> json = jsonByEntry(outcome.out);
    const auto failureOf = [&json](const QByteArray &entry) {
        return json.value(entry).value(QStringLiteral("failure"));
    };
    const QByteArray httpPort = port(tinyproxyWithAuth_.port());
    const QByteArray socksPort = port(microsocksWithAuth_.port());
    QCOMPARE(json.value("alice:***@127.0.0.1 " + httpPort).value(QStringLiteral("verdict")),
             QJsonValue(QStringLiteral("anonymous")));
    QCOMPARE(json.value("socks5://bob:***@127.0.0.1 " + socksPort).value(QStringLiteral("verdict")),
             QJsonValue(QStringLiteral("anonymous")));
    QCOMPARE(failureOf("socks5://127.0.0.1 " + socksPort), QJsonValue(QStringLiteral("proxy-auth")));
    QCOMPARE(failureOf("socks5://eve:***@127.0.0.1 " + socksPort), QJsonValue(QStringLiteral("proxy-auth")));
    QCOMPARE(failureOf("127.0.0.1 " + httpPort), QJsonValue(QStringLiteral("proxy-auth")));
    // tinyproxy's 401 to a plain GET cannot be told from a page's own.
    QCOMPARE(json.value("eve:***@127.0.0.1 " + httpPort).value(QStringLiteral("status")), QJsonValue(401));
    QCOMPARE(json.size(), 6);

    // The file keeps every entry as written.
    const QList<QByteArray> lines = readTestFile(output).split('\n');
    QVERIFY(lines[0].startsWith("alice:" + Password.toByteArray() + "@127.0.0.1\t"));
    QVERIFY(lines[3].startsWith("socks5://eve:" + wrong + "@127.0.0.1\t" + socksPort + '\t'));

    // Nor in the messages: a bad line and a gateway mode.
    const QString bad = writeTestFile(QStringLiteral("bad-credentials.txt"),
                                      "socks4://alice:" + Password.toByteArray() + "@127.0.0.1:1080\n");
    const CheckOutcome refused = CheckProgram::run(judgeArguments() << bad);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("socks4://alice:***@127.0.0.1:1080"), refused.err);
    QVERIFY2(!refused.out.contains(Password) && !refused.err.contains(Password), refused.describe());
    const CheckOutcome gateway =
        CheckProgram::run(judgeArguments() << QStringLiteral("--mode") << QStringLiteral("chained")
                                           << QStringLiteral("--json") << QStringLiteral("-o") << output << path);
    QVERIFY2(gateway.exitCode == 0, gateway.describe());
    QVERIFY2(!gateway.out.contains(Password) && !gateway.err.contains(Password), gateway.describe());
}

void TestCliKinds::badLooseLine()
{
    const QByteArray list = "127.0.0.1:8080\n# a comment\n\n10.0.0.1 8080\n";
    const QString path = writeTestFile(QStringLiteral("bad-loose.txt"), list);
    const CheckOutcome outcome = CheckProgram::run(judgeArguments() << path);
    QVERIFY2(outcome.finished && outcome.exitCode == 1, outcome.describe());
    QVERIFY2(outcome.err.startsWith("vandrel-check: " + path.toUtf8() + ": Line 4: \"10.0.0.1 8080\" is not a proxy"),
             outcome.err);
    QCOMPARE(readTestFile(path), list);
    // From standard input, nothing is written at all.
    const CheckOutcome piped = CheckProgram::run(judgeArguments() << QStringLiteral("-"), list);
    QCOMPARE(piped.exitCode, 1);
    QCOMPARE(piped.out, QByteArray());
    QVERIFY2(piped.err.contains("standard input: Line 4: "), piped.err);
}

void TestCliKinds::ipv6()
{
    if (!ipv6LoopbackAvailable())
        QSKIP("::1 cannot be listened on here: the IPv6 cases need the IPv6 loopback address");
    MicrosocksProcess socks(QHostAddress(QHostAddress::LocalHostIPv6));
    QVERIFY2(socks.start(), qPrintable(socks.errorString()));
    const QByteArray list = "[::1]:" + port(socks.port()) + "\nsocks5h://[::1]:" + port(socks.port()) + "\n";
    const CheckOutcome outcome = CheckProgram::run(
        judgeArguments() << QStringLiteral("--kind") << QStringLiteral("auto") << QStringLiteral("-"), list);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    const QList<QByteArray> lines = outcome.out.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("socks5://[::1]\t" + port(socks.port()) + "\t::1\tanonymous\t"), lines[0]);
    QVERIFY2(lines[1].startsWith("socks5h://[::1]\t" + port(socks.port()) + "\t::1\tanonymous\t"), lines[1]);
}

void TestCliKinds::kindOptionChecked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("unknown kind") << QStringList{QStringLiteral("--kind"), QStringLiteral("socks6")}
                                  << QByteArray("--kind must be http, https, socks4, socks4a, socks5, socks5h or auto");
    QTest::newRow("upper case") << QStringList{QStringLiteral("--kind"), QStringLiteral("SOCKS5")}
                                << QByteArray("--kind must be");
    QTest::newRow("a gateway mode") << QStringList{QStringLiteral("--kind"), QStringLiteral("auto"),
                                                   QStringLiteral("--mode"), QStringLiteral("delegate")}
                                    << QByteArray("--kind applies to the proxy mode only");
    QTest::newRow("proxy CA file missing")
        << QStringList{QStringLiteral("--proxy-cacert"), QStringLiteral("/nonexistent/ca.pem")}
        << QByteArray("--proxy-cacert \"/nonexistent/ca.pem\" is no readable file");
}

void TestCliKinds::kindOptionChecked()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    const CheckOutcome outcome = CheckProgram::run(judgeArguments() << arguments << QStringLiteral("-"), "a\t1\n");
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(error), outcome.err);
}

QTEST_GUILESS_MAIN(TestCliKinds)
#include "tst_cli_kinds.moc"
