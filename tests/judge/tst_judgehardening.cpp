// The built vandrel-judge against callers that try to take it: a slow-loris
// from a few addresses, standard output and error that nobody reads,
// malformed requests by the hundred, HTTP/1.1 without a Host, a port taken.

#include "judgeprocess.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The judge's whole limit of connections at once.
constexpr int TotalLimit = 1024;

// Reads what is there on `descriptor` now and up to `timeoutMs` for more,
// until `until` matches what was read.
QByteArray readUntil(int descriptor, const QRegularExpression &until, int timeoutMs = 20000)
{
    QByteArray got;
    while (!until.match(QString::fromLatin1(got)).hasMatch()) {
        pollfd in = {descriptor, POLLIN, 0};
        if (poll(&in, 1, timeoutMs) != 1)
            break;
        char buffer[4096];
        const ssize_t size = ::read(descriptor, buffer, sizeof buffer);
        if (size <= 0)
            break;
        got.append(buffer, qsizetype(size));
    }
    return got;
}

// Reads all there is on `descriptor` without waiting.
QByteArray drain(int descriptor)
{
    QByteArray got;
    for (;;) {
        pollfd in = {descriptor, POLLIN, 0};
        if (poll(&in, 1, 0) != 1)
            return got;
        char buffer[65536];
        const ssize_t size = ::read(descriptor, buffer, sizeof buffer);
        if (size <= 0)
            return got;
        got.append(buffer, qsizetype(size));
    }
}

} // namespace

class TestJudgeHardening : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void slowLorisFromAFewAddresses();
    void unreadOutputsDoNotBlock();
    void quietSilencesMessages();
    void hostHeader_data();
    void hostHeader();
    void bindFailureToldOnce();
};

void TestJudgeHardening::initTestCase()
{
    // Three thousand sockets of the test's own, and room besides.
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    constexpr rlim_t wanted = 3500;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
            QSKIP("the hard limit of open files is below the 3,500 this test needs");
        limit.rlim_cur = wanted;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    }
}

void TestJudgeHardening::slowLorisFromAFewAddresses()
{
    // 3,000 connections from 127.0.0.2 to 127.0.0.9 that begin a head and
    // then drip a header line now and then, never ending it. Without a cap
    // per address they took all 1,024 places until the head time-out, and
    // every other caller was shut out; with it, each address holds its few
    // and the rest of its connections are closed at once.
    JudgeProcess judge;
    QVERIFY2(judge.start({QStringLiteral("--head-timeout"), QStringLiteral("600"), QStringLiteral("--quiet")}),
             qPrintable(judge.errorString()));
    constexpr int Attackers = 3000;
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    int connected = 0;
    int closedByJudge = 0;
    for (int i = 0; i < Attackers; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        const QHostAddress from(QStringLiteral("127.0.0.%1").arg(2 + i % 8));
        QVERIFY2(s->bind(from), qPrintable(s->errorString()));
        connect(s, &QTcpSocket::connected, s, [&connected, s] {
            ++connected;
            s->write("GET / HTTP/1.1\r\n");
        });
        connect(s, &QTcpSocket::disconnected, s, [&closedByJudge] { ++closedByJudge; });
        s->connectToHost(judge.address(), judge.port());
        attackers.push_back(std::move(socket));
    }
    QTimer drip;
    connect(&drip, &QTimer::timeout, this, [&attackers] {
        for (const auto &socket : attackers)
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("X-Drip: 1\r\n");
    });
    drip.start(500);
    // Once the judge has turned away all it would ever turn away without a
    // cap per address, every attacker has reached it.
    QTRY_VERIFY_WITH_TIMEOUT(closedByJudge >= Attackers - TotalLimit, 120000);
    QVERIFY(connected >= Attackers - TotalLimit);

    // A caller from 127.0.0.1 gets its page all the same.
    const RawReply reply = rawExchange(judge.address(), judge.port(), getRequest("j"));
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.contains("REMOTE_ADDR=127.0.0.1\n"));
    // Each attacking address holds no more than the default 64.
    QTRY_COMPARE_WITH_TIMEOUT(closedByJudge, Attackers - 8 * 64, 120000);
}

void TestJudgeHardening::unreadOutputsDoNotBlock()
{
    // Standard output and error into pipes nobody reads: the request log
    // and the library's messages fill them soon. A judge that wrote them
    // blocking stopped serving there; now they wait in a bounded buffer, the
    // excess is dropped and counted, and every caller is served.
    int out[2];
    int err[2];
    QVERIFY(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setChildProcessModifier([&out, &err] {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
    });
    process.start(JudgeProcess::program(), {QStringLiteral("--listen"), QStringLiteral("127.0.0.4:0")});
    QVERIFY(process.waitForStarted());
    ::close(out[1]);
    ::close(err[1]);
    static const QRegularExpression listening(QStringLiteral("listening on http://\\S+:(\\d+)/\n"));
    const QRegularExpressionMatch match = listening.match(QString::fromLatin1(readUntil(err[0], listening)));
    QVERIFY2(match.hasMatch(), "the judge did not say where it listens");
    const quint16 port = quint16(match.captured(1).toUInt());
    const QHostAddress host(QStringLiteral("127.0.0.4"));

    // About 190 KB of log lines and 170 KB of messages, more than a pipe
    // and the judge's buffer (64 KiB each) hold.
    for (int i = 0; i < 2000; ++i) {
        const RawReply reply = rawExchange(host, port, getRequest("j", "/" + QByteArray(20, 'a')));
        QVERIFY2(reply.status == 200, qPrintable(QStringLiteral("request %1 unanswered").arg(i)));
    }
    for (int i = 0; i < 800; ++i) {
        const RawReply reply = rawExchange(host, port, "GET / HTTP/1.1\r\nBad header line\r\n\r\n");
        QVERIFY2(reply.status == 400, qPrintable(QStringLiteral("malformed request %1 unanswered").arg(i)));
    }
    QCOMPARE(rawExchange(host, port, getRequest("j")).status, 200);

    // Read at last (a reader catching up), the outputs hold whole lines,
    // and standard error tells how many were dropped, once for each.
    static const QRegularExpression told(QStringLiteral(
        "vandrel-judge: [0-9]+ lines of the request log dropped: standard output was not read fast enough\n"));
    static const QRegularExpression toldMessages(
        QStringLiteral("vandrel-judge: [0-9]+ messages dropped: standard error was not read fast enough\n"));
    QByteArray log;
    QByteArray messages;
    while (!told.match(QString::fromLatin1(messages)).hasMatch()
           || !toldMessages.match(QString::fromLatin1(messages)).hasMatch()) {
        pollfd both[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(both, 2, 20000) < 1)
            break;
        log += drain(out[0]);
        messages += drain(err[0]);
    }
    QVERIFY2(told.match(QString::fromLatin1(messages)).hasMatch(), messages.right(1000).constData());
    QVERIFY2(toldMessages.match(QString::fromLatin1(messages)).hasMatch(), messages.right(1000).constData());
    QVERIFY(log.startsWith("127.0.0.1 - - ["));
    for (const QByteArray &line : log.split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith("127.0.0.1 - - ["), line.constData());
    for (const QByteArray &line : messages.split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith("vandrel-judge: "), line.constData());
    // Once each: the outputs fell behind once.
    QCOMPARE(messages.count("lines of the request log dropped"), 1);
    QCOMPARE(messages.count("messages dropped"), 1);
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    ::close(out[0]);
    ::close(err[0]);
}

void TestJudgeHardening::quietSilencesMessages()
{
    // A malformed request wrote a message of about 211 bytes to standard
    // error, --quiet or not.
    JudgeProcess judge;
    QVERIFY2(judge.start({QStringLiteral("--quiet")}), qPrintable(judge.errorString()));
    const QByteArray atStart = judge.standardError();
    for (const QByteArray &request :
         {QByteArray("GET / HTTP/1.1\r\nBad header line\r\n\r\n"), QByteArray("GET / HTTP/9.9\r\nHost: j\r\n\r\n")})
        QVERIFY(rawExchange(judge.address(), judge.port(), request).status >= 400);
    QCOMPARE(rawExchange(judge.address(), judge.port(), getRequest("j")).status, 200);
    judge.process().terminate();
    QVERIFY(judge.process().waitForFinished(10000));
    QCOMPARE(judge.standardError(), atStart);
    QCOMPARE(judge.standardOutput(), QByteArray());

    // Without --quiet the message comes, once, through the judge's own log.
    JudgeProcess talking;
    QVERIFY2(talking.start(), qPrintable(talking.errorString()));
    QCOMPARE(rawExchange(talking.address(), talking.port(), "GET / HTTP/1.1\r\nBad header line\r\n\r\n").status, 400);
    QTRY_VERIFY_WITH_TIMEOUT(talking.standardError().contains("vandrel-judge: Error processing request"), 20000);
}

void TestJudgeHardening::hostHeader_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("HTTP/1.1 with two") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") << 400;
    QTest::newRow("HTTP/1.1 with one") << QByteArray("GET / HTTP/1.1\r\nhost: a\r\n\r\n") << 200;
    QTest::newRow("HTTP/1.0 needs none") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 200;
    QTest::newRow("HEAD HTTP/1.1 without Host") << QByteArray("HEAD / HTTP/1.1\r\n\r\n") << 400;
}

void TestJudgeHardening::hostHeader()
{
    // RFC 9112: a server answers 400 to an HTTP/1.1 request without a Host
    // header or with more than one.
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    JudgeProcess judge;
    QVERIFY2(judge.start({QStringLiteral("--quiet")}), qPrintable(judge.errorString()));
    QCOMPARE(rawExchange(judge.address(), judge.port(), request).status, status);
}

void TestJudgeHardening::bindFailureToldOnce()
{
    // The library's "Failed to bind" and the judge's own "cannot listen on"
    // said the same twice.
    JudgeProcess first;
    QVERIFY2(first.start({QStringLiteral("--quiet")}), qPrintable(first.errorString()));
    QProcess second;
    const QString taken = QStringLiteral("%1:%2").arg(first.address().toString()).arg(first.port());
    second.start(JudgeProcess::program(), {QStringLiteral("--listen"), taken});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    const QByteArray err = second.readAllStandardError();
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("vandrel-judge: cannot listen on " + taken.toLatin1() + ": "), err.constData());
    QVERIFY2(err.contains("Address already in use"), err.constData());
}

QTEST_GUILESS_MAIN(TestJudgeHardening)
#include "tst_judgehardening.moc"
