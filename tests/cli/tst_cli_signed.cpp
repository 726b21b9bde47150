// vandrel-check with --judge-secret-file against the built vandrel-judge
// with the same secret: signed pages through real tinyproxy and squid get
// their verdicts; proxies of our own that cache the page, rewrite a header
// line of it, inject into it or replay an old nonce come out tampered. The
// exit address through a chain of two proxies, and the user's IPv4 and IPv6
// addresses in the forms pages write them.

#include "checkprogram.h"
#include "judgeprocess.h"
#include "squidprocess.h"
#include "tamperingproxy.h"
#include "testenvironment.h"
#include "tinyproxyprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace {

// The checker is handed this phrase as the judge's key. No test here passes it to the judge, so it
// has to stay equal to text that the judge's page carries.
const QByteArray JudgeKey = "Vandrel judge page";
// Long and unusual enough that finding it in the checker's output, which signedAndTampered()
// searches for, can only mean that it leaked.
const QByteArray Secret = "a secret both sides share 51f0";

// Address and port are joined without brackets, so this fits a judge on an IPv4 address only.
QString judgeUrl(const JudgeProcess &judge)
{
    return QStringLiteral("http://%1:%2/").arg(judge.address().toString()).arg(judge.port());
}

// Ports serve as keys because the entries of a list share a loopback host. A second line with the
// same port replaces the first, so the size of the hash is the number of distinct ports reported.
QHash<qint64, QJsonObject> linesByPort(const QByteArray &out)
{
    QHash<qint64, QJsonObject> byPort;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty()) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            byPort.insert(object.value(QStringLiteral("port")).toInteger(), object);
        }
    }
    return byPort;
}

} // namespace

// One signing judge is started before the first test and shared by the others; oneMachine() alone
// starts its own, without a secret.
class TestCheckSigned : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signedAndTampered();
    void secretOfAnotherJudge();
    void exitAddressThroughAChain();
    void ownAddressesInAnyForm();
    void oneMachine();

private:
    // Pass `secret` as false for an unsigned run, or to append a --judge-secret-file of the test's
    // own.
    QStringList arguments(const QString &list, bool secret = true) const;

    QString secretFile_;
    JudgeProcess judge_;
};

void TestCheckSigned::initTestCase()
{
    // The file ends in a newline that is no part of the secret, as a file written by hand would.
    // The checker reads this same file, so both sides get the same bytes.
    secretFile_ = writeTestFile(QStringLiteral("judge.secret"), Secret + "\n");
    QVERIFY2(judge_.start({QStringLiteral("--secret-file"), secretFile_, QStringLiteral("--quiet")}),
             qPrintable(judge_.errorString()));
}

QStringList TestCheckSigned::arguments(const QString &list, bool secret) const
{
    // The last argument is the user's own address: "auto" here, while ownAddressesInAnyForm() puts
    // a literal address in its place.
    QStringList args = CheckProgram::judgeArguments(judgeUrl(judge_), JudgeKey, QStringLiteral("auto"));
    if (secret)
        args << QStringLiteral("--judge-secret-file") << secretFile_;
    // The list comes last, yet callers may still append options: secretOfAnotherJudge() adds its
    // --judge-secret-file after it.
    return args << QStringLiteral("--timeout") << QStringLiteral("10") << QStringLiteral("--json")
                << QStringLiteral("--save") << QStringLiteral("none") << list;
}

// Six proxies go into one list, which is checked twice: with the secret, where four must come out
// tampered, and without it, where their pages are accepted. The proxies stay up for both runs, so
// request counts have to be read between them.
void TestCheckSigned::signedAndTampered()
{
    TinyProxyProcess tinyproxy;
    QVERIFY2(tinyproxy.start(), qPrintable(tinyproxy.errorString()));
    SquidProcess squid;
    QVERIFY2(squid.start(), qPrintable(squid.errorString()));
    TamperingProxy caching(TamperingProxy::Behaviour::Caching);
    TamperingProxy rewriting(TamperingProxy::Behaviour::RewritingVia);
    TamperingProxy injecting(TamperingProxy::Behaviour::Injecting);
    TamperingProxy replaying(TamperingProxy::Behaviour::ReplayingNonce);
    for (TamperingProxy *proxy : {&caching, &rewriting, &injecting, &replaying})
        QVERIFY(proxy->listen());
    // The cache and the replay have seen a page, and its nonce, before.
    for (TamperingProxy *proxy : {&caching, &replaying}) {
        // The same host:port goes into the absolute URL, which is the form a proxy expects, and
        // into the Host header.
        const QByteArray host = judge_.address().toString().toLatin1() + ':' + QByteArray::number(judge_.port());
        // On this thread's loop, which the proxies of our own run on.
        QTcpSocket earlier;
        QByteArray reply;
        // Bytes are gathered as they arrive while the event loop turns in wait() below.
        connect(&earlier, &QTcpSocket::readyRead, this, [&] { reply += earlier.readAll(); });
        // The spy is set up before the connection is opened, so that a quick close cannot be
        // missed.
        QSignalSpy closed(&earlier, &QTcpSocket::disconnected);
        earlier.connectToHost(QHostAddress(QHostAddress::LocalHost), proxy->port());
        // Written before the connection stands: the socket buffers it until then. HTTP/1.0 without
        // keep-alive makes the close mark the end of the reply, which is what the test waits for.
        earlier.write("GET http://" + host + "/?n=earlier HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
        // This turns the event loop. A blocking wait on the socket would leave the proxy, which
        // lives on the same thread, unable to answer.
        QVERIFY(closed.wait(20000));
        reply += earlier.readAll();
        // A failed priming request would leave nothing to cache or replay, and the tampered
        // verdicts below would then prove nothing.
        QVERIFY2(reply.contains(" 200 "), reply.constData());
    }

    QByteArray list;
    for (const quint16 port :
         {tinyproxy.port(), squid.port(), caching.port(), rewriting.port(), injecting.port(), replaying.port()})
        list += "127.0.0.1\t" + QByteArray::number(port) + "\r\n";
    const QString path = writeTestFile(QStringLiteral("signed.txt"), list);

    // The proxies of our own answer from this thread, so the event loop has to keep turning while
    // the checker runs.
    const CheckOutcome outcome = CheckProgram::run(arguments(path));
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    QVERIFY(!outcome.out.contains(Secret) && !outcome.err.contains(Secret));
    const QHash<qint64, QJsonObject> byPort = linesByPort(outcome.out);
    // One line for each of the six entries; two proxies with one port would show up here as five.
    QCOMPARE(byPort.size(), 6);
    // A failing QVERIFY2 returns from the lambda only: the test is marked as failed, but the
    // checks after the call still run. A null or absent field reads as "", so "" stands for no
    // verdict or no failure.
    const auto check = [&](quint16 port, const char *verdict, const char *failure) {
        const QJsonObject object = byPort.value(port);
        const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
        QVERIFY2(object.value(QStringLiteral("verdict")).toString() == QLatin1String(verdict), text.constData());
        QVERIFY2(object.value(QStringLiteral("failure")).toString() == QLatin1String(failure), text.constData());
    };
    // Signed through the real proxies: the page as the judge wrote it, the
    // proxy's own headers in it.
    check(tinyproxy.port(), "anonymous", "");
    // Squid's default here is to add X-Forwarded-For with the client's address, hence the lower
    // verdict; exitAddressThroughAChain() turns that off.
    check(squid.port(), "non-anonymous", "");
    QCOMPARE(byPort.value(tinyproxy.port()).value(QStringLiteral("exit_ip")).toString(),
             TinyProxyProcess::outgoingAddress());
    QCOMPARE(byPort.value(tinyproxy.port()).value(QStringLiteral("marks")).toArray(),
             QJsonArray{QStringLiteral("Via")});
    QCOMPARE(byPort.value(squid.port()).value(QStringLiteral("reveals")).toString(), QStringLiteral("X-Forwarded-For"));
    for (const quint16 port : {caching.port(), rewriting.port(), injecting.port(), replaying.port()}) {
        check(port, "", "tampered");
        // A reply came in whole all the same.
        QCOMPARE(byPort.value(port).value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
        // isNull() is false for a key that is absent, so the line must carry exit_ip as an
        // explicit null: an address from a tampered page is not reported.
        QVERIFY(byPort.value(port).value(QStringLiteral("exit_ip")).isNull());
    }
    // One request from the priming above and one from the checker, so a tampered page is not asked
    // for again. The second run would raise the count, so this must come before it.
    QCOMPARE(caching.requests(), 2);

    // Without the secret the forgeries pass: the rewritten page poses as
    // elite, and the cached one is taken as it is.
    const CheckOutcome unsigned_ = CheckProgram::run(arguments(path, false));
    QVERIFY2(unsigned_.exitCode == 0, unsigned_.describe());
    const QHash<qint64, QJsonObject> plain = linesByPort(unsigned_.out);
    QCOMPARE(plain.value(rewriting.port()).value(QStringLiteral("level")).toString(), QStringLiteral("elite"));
    QCOMPARE(plain.value(caching.port()).value(QStringLiteral("verdict")).toString(), QStringLiteral("anonymous"));
}

void TestCheckSigned::secretOfAnotherJudge()
{
    const QString other = writeTestFile(QStringLiteral("other.secret"), "not the judge's\n");
    // Nothing needs to listen on port 1: the run has to end before the proxy matters.
    const QString path = writeTestFile(QStringLiteral("other.txt"), "127.0.0.1\t1\r\n");
    // The shared secret is left out, so that the option appears once, with the other file.
    QStringList args = arguments(path, false) << QStringLiteral("--judge-secret-file") << other;
    const CheckOutcome outcome = CheckProgram::run(args);
    // Every proxy would come out tampered: nothing is checked.
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains("is signed with another secret"), outcome.err.constData());
    // Even with --json no line is printed for the entry.
    QCOMPARE(outcome.out, QByteArray());

    const CheckOutcome missing = CheckProgram::run(arguments(path, false) << QStringLiteral("--judge-secret-file")
                                                                          << QStringLiteral("/nonexistent/secret"));
    // A secret file that cannot be read is a usage error, status 2, unlike the mismatch above,
    // which is found only by asking the judge and gives 1.
    QCOMPARE(missing.exitCode, 2);
    QVERIFY2(missing.err.contains("/nonexistent/secret"), missing.err.constData());
}

void TestCheckSigned::exitAddressThroughAChain()
{
    // tinyproxy hands every request on to squid, which reaches the judge.
    SquidProcess squid;
    // Squid then drops the X-Forwarded-For header instead of adding the client's address, which
    // would make the verdict non-anonymous.
    squid.setForwardedFor(QStringLiteral("delete"));
    QVERIFY2(squid.start(), qPrintable(squid.errorString()));
    TinyProxyProcess tinyproxy;
    // Squid has to be running by now, since its port goes into tinyproxy's settings before
    // tinyproxy starts.
    tinyproxy.setUpstream(squid.port());
    QVERIFY2(tinyproxy.start(), qPrintable(tinyproxy.errorString()));
    const QString path =
        writeTestFile(QStringLiteral("chain.txt"), "127.0.0.1\t" + QByteArray::number(tinyproxy.port()) + "\r\n");
    const CheckOutcome outcome = CheckProgram::run(arguments(path));
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    // Only tinyproxy is in the list, so the one line is found under its port, though squid is what
    // the judge sees.
    const QJsonObject line = linesByPort(outcome.out).value(tinyproxy.port());
    QCOMPARE(line.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
    // The address of the last proxy in the chain must be reported, not that of the proxy that was
    // listed.
    QVERIFY2(line.value(QStringLiteral("exit_ip")).toString() == SquidProcess::outgoingAddress(),
             outcome.out.constData());
    QCOMPARE(line.value(QStringLiteral("verdict")).toString(), QStringLiteral("anonymous"));
}

void TestCheckSigned::ownAddressesInAnyForm()
{
    if (!ipv6LoopbackAvailable())
        QSKIP("::1 cannot be listened on here: the IPv6 address of the user needs the IPv6 loopback address");
    // The same forwarding proxy on both families: it shows the user's
    // address as X-Forwarded-For to an IPv4 client, in Forwarded:
    // for="[::1]" to an IPv6 one.
    TamperingProxy v4(TamperingProxy::Behaviour::Forwarding);
    QVERIFY(v4.listen());
    TamperingProxy v6(TamperingProxy::Behaviour::Forwarding);
    QVERIFY(v6.listen(QHostAddress(QHostAddress::LocalHostIPv6)));
    const QString path = writeTestFile(QStringLiteral("families.txt"),
                                       "127.0.0.1\t" + QByteArray::number(v4.port()) + "\r\n::1\t"
                                           + QByteArray::number(v6.port()) + "\r\n");
    struct Case
    {
        // The user's addresses, at least one: the first goes in through judgeArguments(), the
        // others through --ip. An empty header name below means that the proxy reveals nothing.
        QStringList ips;
        QString v4Reveals, v6Reveals;
    };
    const QList<Case> cases = {
        {{QStringLiteral("127.0.0.1"), QStringLiteral("::1")},
         QStringLiteral("X-Forwarded-For"),
         QStringLiteral("Forwarded")},
        {{QStringLiteral("127.0.0.1")}, QStringLiteral("X-Forwarded-For"), QString()},
        {{QStringLiteral("::1")}, QString(), QStringLiteral("Forwarded")},
        // The IPv4-mapped form of an address is that address.
        {{QStringLiteral("::ffff:127.0.0.1")}, QStringLiteral("X-Forwarded-For"), QString()},
    };
    for (const Case &c : cases) {
        QStringList args = CheckProgram::judgeArguments(judgeUrl(judge_), JudgeKey, c.ips.constFirst());
        for (const QString &ip : c.ips.mid(1))
            args << QStringLiteral("--ip") << ip;
        args << QStringLiteral("--judge-secret-file") << secretFile_ << QStringLiteral("--json")
             << QStringLiteral("--save") << QStringLiteral("none") << path;
        const CheckOutcome outcome = CheckProgram::run(args);
        QVERIFY2(outcome.exitCode == 0, outcome.describe());
        const QHash<qint64, QJsonObject> byPort = linesByPort(outcome.out);
        // The cases share one test function, so the addresses serve as the message that tells
        // which one failed.
        const QString tag = c.ips.join(u' ');
        QVERIFY2(byPort.value(v4.port()).value(QStringLiteral("reveals")).toString() == c.v4Reveals, qPrintable(tag));
        QVERIFY2(byPort.value(v6.port()).value(QStringLiteral("reveals")).toString() == c.v6Reveals, qPrintable(tag));
        QCOMPARE(byPort.value(v4.port()).value(QStringLiteral("level")).toString(),
                 c.v4Reveals.isEmpty() ? QStringLiteral("anonymous") : QStringLiteral("transparent"));
    }
}

// The README's first example with the judge: judge, tinyproxy and checker
// on one machine, every connection from 127.0.0.1.
void TestCheckSigned::oneMachine()
{
    // No secret is given, so this run covers unsigned pages.
    JudgeProcess judge;
    QVERIFY2(judge.start({QStringLiteral("--quiet")}, QHostAddress(QHostAddress::LocalHost)),
             qPrintable(judge.errorString()));
    TinyProxyProcess tinyproxy;
    tinyproxy.setBindOutgoing(false);
    QVERIFY2(tinyproxy.start(), qPrintable(tinyproxy.errorString()));
    // The arguments are spelled out, with no address of the user's given, and the list comes
    // through standard input, which is what "-" stands for.
    const CheckOutcome outcome =
        CheckProgram::run({QStringLiteral("--no-settings"), QStringLiteral("-u"), judgeUrl(judge), QStringLiteral("-k"),
                           QString::fromLatin1(JudgeKey), QStringLiteral("--json"), QStringLiteral("--save"),
                           QStringLiteral("none"), QStringLiteral("-")},
                          "127.0.0.1\t" + QByteArray::number(tinyproxy.port()) + "\n");
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    // The checker has to find the address by itself, and this must be the first thing it prints to
    // standard error.
    QVERIFY2(outcome.err.startsWith("your address, as the test page shows it: 127.0.0.1\n"), outcome.err.constData());
    const QJsonObject line = linesByPort(outcome.out).value(tinyproxy.port());
    // The page shows the user's address as that of the connection. This must not count as a leak,
    // or a proxy on the user's own machine would come out transparent.
    QVERIFY2(line.value(QStringLiteral("level")).toString() == QStringLiteral("anonymous"), outcome.out.constData());
    QCOMPARE(line.value(QStringLiteral("verdict")).toString(), QStringLiteral("anonymous"));
    QCOMPARE(line.value(QStringLiteral("exit_ip")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(line.value(QStringLiteral("marks")).toArray(), QJsonArray{QStringLiteral("Via")});
    QVERIFY(line.value(QStringLiteral("reveals")).isNull());
}

// No GUI is needed, but QCoreApplication's event loop is, for the sockets and the child processes.
QTEST_GUILESS_MAIN(TestCheckSigned)
#include "tst_cli_signed.moc"
