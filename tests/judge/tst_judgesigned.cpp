// The built vandrel-judge with --secret-file: pages asked for with a nonce
// come signed, directly and through real tinyproxy and squid, in both forms;
// a bad nonce is refused; a judge without a secret signs nothing; and the
// secret is never on the command line nor in anything the judge writes.
#include "judgeprocess.h"
#include "squidprocess.h"
#include "testenvironment.h"
#include "tinyproxyprocess.h"

#include "core/check/pagesignature.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>

using Outcome = vandrel::PageSignatureCheck::Outcome;

namespace {

// The spaces and the apostrophe matter: the signatures agree only if the judge takes the line
// whole, not just its first word.
const QByteArray Secret = "a secret of the judge's 7c1e";

// Gives address:port, used both as the Host header and inside the URL asked of a proxy. It suits
// IPv4 only, as an IPv6 address would need brackets.
QByteArray hostHeader(const JudgeProcess &judge)
{
    return judge.address().toString().toLatin1() + ':' + QByteArray::number(judge.port());
}

// Replaces what the file held and returns false on a short write. The file is closed on return, so
// the bytes are flushed before a judge is started on it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestJudgeSigned : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signedDirectly_data();
    void signedDirectly();
    void signedThroughProxies_data();
    void signedThroughProxies();
    void badNonce_data();
    void badNonce();
    void withoutSecret();
    void secretFileRefused_data();
    void secretFileRefused();

private:
    // Declared before judge_ and so destroyed after it: the folder with the secret file outlives
    // the judge object.
    QTemporaryDir dir_;
    QString secretFile_;
    // Started once in initTestCase and shared by the tests that need a secret, so its output
    // gathers over all of them.
    JudgeProcess judge_;
};

void TestJudgeSigned::initTestCase()
{
    QVERIFY(dir_.isValid());
    secretFile_ = dir_.filePath(QStringLiteral("judge.secret"));
    // As `echo` writes it: the line end is no part of the secret.
    QVERIFY(writeFile(secretFile_, Secret + '\n'));
    // The command line carries the path alone; the judge reads the secret from the file.
    QVERIFY2(judge_.start({QStringLiteral("--secret-file"), secretFile_}), qPrintable(judge_.errorString()));
}

void TestJudgeSigned::signedDirectly_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("json");

    QTest::newRow("text") << QByteArray("/?n=n0nce-1") << QByteArray() << false;
    // The nonce is neither first nor last here, and a parameter without a value follows it.
    QTest::newRow("text, a path and more of a query") << QByteArray("/a/b?x=1&n=n0nce-2&y") << QByteArray() << false;
    QTest::newRow("JSON by the query") << QByteArray("/?format=json&n=n0nce_3") << QByteArray() << true;
    QTest::newRow("JSON by Accept") << QByteArray("/?n=n0nce4") << QByteArray("Accept: application/json\r\n") << true;
}

void TestJudgeSigned::signedDirectly()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, extra);
    QFETCH(bool, json);

    // Takes what stands between the first "n=" and the next "&": in /a/b?x=1&n=n0nce-2&y the match
    // is at 9, mid(11) leaves n0nce-2&y, and the split gives n0nce-2. A new row must have no
    // earlier "n=" in its target, such as a parameter whose name ends in n.
    const QByteArray nonce = target.mid(target.indexOf("n=") + 2).split('&').front();
    const RawReply reply = rawExchange(judge_.address(), judge_.port(), getRequest(hostHeader(judge_), target, extra));
    QCOMPARE(reply.status, 200);
    const vandrel::PageSignatureCheck check = vandrel::checkPageSignature(reply.body, nonce, Secret);
    QCOMPARE(check.outcome, Outcome::Good);
    QCOMPARE(check.json, json);
    QVERIFY(reply.body.startsWith(json ? "{" : "Vandrel judge page\nREMOTE_ADDR=127.0.0.1\nREMOTE_PORT="));
    // Signed for that nonce alone, with that secret alone.
    QCOMPARE(vandrel::checkPageSignature(reply.body, "another", Secret).outcome, Outcome::OtherNonce);
    // One byte more in the secret gives Wrong, whereas a different nonce gives OtherNonce: the
    // check tells the two cases apart.
    QCOMPARE(vandrel::checkPageSignature(reply.body, nonce, Secret + 'x').outcome, Outcome::Wrong);
    // The secret is nowhere, neither on the page nor in the log.
    QVERIFY(!reply.bytes.contains(Secret));
    // Looked at after the reply, so lines already written for this and earlier requests are
    // covered.
    QVERIFY(!judge_.standardOutput().contains(Secret));
    QVERIFY(!judge_.standardError().contains(Secret));
}

void TestJudgeSigned::signedThroughProxies_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::newRow("tinyproxy") << QStringLiteral("tinyproxy");
    QTest::newRow("squid") << QStringLiteral("squid");
}

void TestJudgeSigned::signedThroughProxies()
{
    QFETCH(QString, proxy);
    TinyProxyProcess tinyproxy;
    SquidProcess squid;
    // The cast gives both branches the common base type, so the reference binds to the object
    // itself and not to a copy. Only the chosen proxy is started.
    ServerProcess &server = proxy == QStringLiteral("squid") ? static_cast<ServerProcess &>(squid) : tinyproxy;
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    for (const QByteArray &target : {QByteArray("/?n=through-1"), QByteArray("/?format=json&n=through-1")}) {
        // A proxy is asked with the whole URL in the request line, from which it learns where to
        // connect; the Host header names the same judge.
        const QByteArray request = "GET http://" + hostHeader(judge_) + target
            + " HTTP/1.1\r\nHost: " + hostHeader(judge_) + "\r\nConnection: close\r\n\r\n";
        const RawReply reply = rawExchange(server.address(), server.port(), request);
        QCOMPARE(reply.status, 200);
        // The proxy's own headers (Via, X-Forwarded-For) are in the page the
        // judge signed, and the proxy passed it on as it was.
        QVERIFY(reply.body.contains("VIA"));
        QCOMPARE(vandrel::checkPageSignature(reply.body, "through-1", Secret).outcome, Outcome::Good);
    }
}

void TestJudgeSigned::badNonce_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("empty") << QByteArray("/?n=");
    QTest::newRow("too long") << "/?n=" + QByteArray(129, 'a');
    // Percent-encoded, because a raw line feed would end the request line before the judge saw a
    // nonce at all.
    QTest::newRow("a line feed") << QByteArray("/?n=ab%0Acd");
    QTest::newRow("a quote") << QByteArray("/?format=json&n=ab%22cd");
}

// A bad nonce gets an error and no page, rather than a page without a signature that the caller
// might take for an answer.
void TestJudgeSigned::badNonce()
{
    QFETCH(QByteArray, target);
    const RawReply reply = rawExchange(judge_.address(), judge_.port(), getRequest("j", target));
    QCOMPARE(reply.status, 400);
    QVERIFY(!reply.body.contains("Vandrel judge page"));
}

// A judge without a secret ignores the nonce and serves the plain page. The check then reports
// Missing, not Wrong, so a caller can tell an unsigned page from one with a bad signature.
void TestJudgeSigned::withoutSecret()
{
    JudgeProcess judge;
    QVERIFY2(judge.start(), qPrintable(judge.errorString()));
    const RawReply reply = rawExchange(judge.address(), judge.port(), getRequest("j", "/?n=abc"));
    QCOMPARE(reply.status, 200);
    QVERIFY(!reply.body.contains("SIGNATURE"));
    QCOMPARE(vandrel::checkPageSignature(reply.body, "abc", Secret).outcome, Outcome::Missing);
    // Without a nonce, a judge with a secret signs nothing either.
    const RawReply plain = rawExchange(judge_.address(), judge_.port(), getRequest("j", "/"));
    QCOMPARE(plain.status, 200);
    QVERIFY(!plain.body.contains("SIGNATURE"));
}

void TestJudgeSigned::secretFileRefused_data()
{
    QTest::addColumn<QByteArray>("contents"); // "<none>": no such file; "<folder>": a folder; "<fifo>"
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << QByteArray("<none>") << QStringLiteral("cannot be read");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("is empty");
    // Once the line end is taken off nothing is left, so this counts as empty although the file
    // has two bytes.
    QTest::newRow("a line end alone") << QByteArray("\r\n") << QStringLiteral("is empty");
    // One byte past the limit of 4096. The repeated letter is what secretFileRefused later looks
    // for in the messages.
    QTest::newRow("too large") << QByteArray(4097, 's') << QStringLiteral("is larger than 4096 bytes");
    QTest::newRow("a folder") << QByteArray("<folder>") << QStringLiteral("is no regular file");
    // A pipe would block the read: refused without opening it.
    QTest::newRow("a pipe") << QByteArray("<fifo>") << QStringLiteral("is no regular file");
}

void TestJudgeSigned::secretFileRefused()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);

    const QString path = dir_.filePath(QStringLiteral("refused-") + QString::fromLatin1(QTest::currentDataTag()));
    if (contents == "<folder>")
        QVERIFY(QDir().mkdir(path));
    else if (contents == "<fifo>")
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (contents != "<none>")
        QVERIFY(writeFile(path, contents));

    // A bare QProcess, as this judge is expected to exit, not to listen. The address is a valid
    // one with a free port, so the exit code 1 comes from the secret file. A judge stuck reading
    // the pipe would fail the wait below.
    QProcess judge;
    judge.start(JudgeProcess::program(),
                {QStringLiteral("--listen"), QStringLiteral("127.0.0.4:0"), QStringLiteral("--secret-file"), path});
    QVERIFY(judge.waitForFinished(20000));
    QCOMPARE(judge.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(judge.readAllStandardError());
    QVERIFY2(errors.contains(path) && errors.contains(message), qPrintable(errors));
    // The message may name the path but must not quote the contents; this bites in the "too large"
    // row, whose file is all "s".
    QVERIFY(!errors.contains(QStringLiteral("sss")));
}

QTEST_GUILESS_MAIN(TestJudgeSigned)
#include "tst_judgesigned.moc"
