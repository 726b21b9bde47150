// The built vandrel-judge as a server: its page, directly and through real
// proxies, its answers to other methods and to heads past its limits, its
// deadline for a head, its connection limit, its log and its exit.
#include "judgeprocess.h"
#include "squidprocess.h"
#include "tinyproxyprocess.h"

#include "core/check/anonymity.h"
#include "core/check/calleraddress.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

using vandrel::AnonymityLevel;

// Test data columns are stored by metatype, so this lets throughProxies_data() and QFETCH carry
// the enum. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(AnonymityLevel)

namespace {

// The phrase a judge shows when a test gives no --key. It has to equal the program's own default,
// or page(), throughProxies() and headLimits() fail together.
const QByteArray key = "Vandrel judge page";

// Gives the "address:port" form, which serves as a Host value, as the authority in absoluteUrl()
// and as the --listen argument in portTaken().
QByteArray hostHeader(const JudgeProcess &judge)
{
    return judge.address().toString().toLatin1() + ':' + QByteArray::number(judge.port());
}

// A request to a proxy names the whole URL in its request line, since that is how the proxy learns
// where to connect.
QByteArray absoluteUrl(const JudgeProcess &judge, const QByteArray &target)
{
    return "http://" + hostHeader(judge) + target;
}

// The NAME=value lines of a text page after its key phrase.
QList<QByteArray> pageLines(const QByteArray &body)
{
    // A body ending in a newline splits into one empty item too many: "key\nA=1\n" gives "key",
    // "A=1" and "". Dropping that item lets page() find the last two headers by counting back from
    // the end. Just one is dropped, so a stray blank line would still show up.
    QList<QByteArray> lines = body.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// Returns the value of the first line with this name. The '=' is part of the match, so asking for
// HTTP_X does not find HTTP_X_PROBE, and any further '=' stays in the value.
QByteArray lineValue(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
        if (line.startsWith(name + '='))
            return line.mid(name.size() + 1);
    }
    // A marker rather than an empty array, so that a header missing from the page can be told from
    // one shown with an empty value.
    return "<none>";
}

} // namespace

// Qt Test runs the slots in the order declared, each after its _data() function. Tests content
// with the default settings share judge_; those that need options, a log of their own or a judge
// they can stop start one locally, so they leave the shared one untouched.
class TestJudge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void page_data();
    void page();
    void throughProxies_data();
    void throughProxies();
    void head();
    void otherMethods_data();
    void otherMethods();
    void headLimits_data();
    void headLimits();
    void controlCharacters();
    void slowHeadDropped();
    void connectionLimit();
    void requestLog();
    void quiet();
    void stopSignal_data();
    void stopSignal();
    void commandLine_data();
    void commandLine();
    void portTaken();

private:
    // Started once in initTestCase() and kept running to the end, since portTaken(), the last
    // test, still needs its port to be occupied.
    std::unique_ptr<JudgeProcess> judge_;
};

void TestJudge::initTestCase()
{
    // A thousand and more sockets for the connection limit.
    rlimit limit{};
    // This must come before any judge starts: a child process inherits the limits, and both ends
    // need them, the test for its client sockets and the judge for the accepted ones.
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 4096) {
        // The soft limit may not go above the hard one. With 1024 soft and no hard limit it
        // becomes 4096; with a hard limit of 2048 it becomes 2048. A soft limit already at 4096 or
        // more is left alone.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 4096 ? 4096 : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    judge_ = std::make_unique<JudgeProcess>();
    QVERIFY2(judge_->start(), qPrintable(judge_->errorString()));
}

void TestJudge::page_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("json");

    QTest::newRow("text") << QByteArray("/") << QByteArray() << false;
    QTest::newRow("text, any path") << QByteArray("/any/path?x=1") << QByteArray() << false;
    QTest::newRow("JSON by the query") << QByteArray("/?format=json") << QByteArray() << true;
    QTest::newRow("JSON by Accept") << QByteArray("/") << QByteArray("Accept: application/json\r\n") << true;
    QTest::newRow("text for a browser") << QByteArray("/")
                                        << QByteArray("Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n") << false;
}

void TestJudge::page()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, extra);
    QFETCH(bool, json);

    // The probes go after the row's own header because the text check expects them as the last two
    // lines. The double space and the mixed case show that values come back unaltered, while the
    // lower-case name shows that names are converted.
    const RawReply reply =
        rawExchange(judge_->address(), judge_->port(),
                    getRequest(hostHeader(*judge_), target, extra + "X-Probe: one  two\r\nx-lower: Case Kept\r\n"));
    QVERIFY(reply.closed);
    QCOMPARE(reply.status, 200);
    // The client's own port on this connection, which the judge must report as REMOTE_PORT.
    const QByteArray localPort = QByteArray::number(reply.localPort);
    // Header names are case-insensitive, so the head is compared in lower case. The newline put in
    // front lets each search begin with "\n" and so match at the start of a line, even for the
    // first one.
    const QByteArray head = '\n' + reply.head.toLower();
    const QByteArray &body = reply.body;
    QVERIFY(head.contains("\ncache-control: no-store"));
    QVERIFY(head.contains("\nconnection: close"));
    QVERIFY(head.contains("\nx-content-type-options: nosniff"));
    QVERIFY(head.contains("\ncontent-length: " + QByteArray::number(body.size())));

    if (!json) {
        QVERIFY(head.contains("\ncontent-type: text/plain; charset=utf-8"));
        const QList<QByteArray> lines = pageLines(body);
        QCOMPARE(lines.value(0), key);
        QCOMPARE(lines.value(1), "REMOTE_ADDR=127.0.0.1");
        QCOMPARE(lines.value(2), "REMOTE_PORT=" + localPort);
        // Every header as sent, in order, but Host, which names the judge.
        QVERIFY(!lines.join('\n').contains("HTTP_HOST"));
        QCOMPARE(lines.mid(lines.size() - 2), (QList<QByteArray>{"HTTP_X_PROBE=one  two", "HTTP_X_LOWER=Case Kept"}));
        // The page must also be readable by the checker's own code, here as text and below as
        // JSON.
        QCOMPARE(vandrel::findCallerAddress(body, {judge_->address().toString().toLatin1()}).address, "127.0.0.1");
    } else {
        QVERIFY(head.contains("\ncontent-type: application/json"));
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(body, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value(QStringLiteral("key")).toString(), QString::fromLatin1(key));
        QCOMPARE(object.value(QStringLiteral("REMOTE_ADDR")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(object.value(QStringLiteral("REMOTE_PORT")).toString(), QString::fromLatin1(localPort));
        QCOMPARE(object.value(QStringLiteral("HTTP_X_PROBE")).toString(), QStringLiteral("one  two"));
        QVERIFY(!object.contains(QStringLiteral("HTTP_HOST")));
        const vandrel::CallerAddress caller = vandrel::findCallerAddress(body, {});
        QCOMPARE(caller.outcome, vandrel::CallerAddress::Outcome::Found);
        QCOMPARE(caller.address, "127.0.0.1");
    }
}

void TestJudge::throughProxies_data()
{
    // An empty via or forwardedFor means that the header must be missing from the page. The remote
    // address is that of the proxy, since the judge sees the proxy's connection and not the
    // user's.
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QByteArray>("remoteAddress");
    QTest::addColumn<QByteArray>("via");
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<AnonymityLevel>("level");

    QTest::newRow("tinyproxy adds Via") << QStringLiteral("tinyproxy") << TinyProxyProcess::outgoingAddress().toLatin1()
                                        << TinyProxyProcess::viaName().toLatin1() << QByteArray()
                                        << AnonymityLevel::Anonymous;
    QTest::newRow("squid forwards the user's address")
        << QStringLiteral("squid on") << SquidProcess::outgoingAddress().toLatin1()
        << SquidProcess::visibleName().toLatin1() << QByteArray("127.0.0.1") << AnonymityLevel::Transparent;
    QTest::newRow("squid that adds nothing")
        << QStringLiteral("squid delete, no via") << SquidProcess::outgoingAddress().toLatin1() << QByteArray()
        << QByteArray() << AnonymityLevel::Elite;
}

void TestJudge::throughProxies()
{
    QFETCH(QString, proxy);
    QFETCH(QByteArray, remoteAddress);
    QFETCH(QByteArray, via);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(AnonymityLevel, level);

    // Both objects exist in every row, but only the one the row names is started.
    TinyProxyProcess tinyproxy;
    SquidProcess squid;
    quint16 port = 0;
    if (proxy == QStringLiteral("tinyproxy")) {
        QVERIFY2(tinyproxy.start(), qPrintable(tinyproxy.errorString()));
        port = tinyproxy.port();
    } else {
        // The row's proxy string doubles as its settings: "delete" switches off both
        // X-Forwarded-For and Via, and without it squid keeps what SquidProcess sets up. The
        // settings are made before start().
        if (proxy.contains(QStringLiteral("delete"))) {
            squid.setForwardedFor(QStringLiteral("delete"));
            squid.setVia(false);
        }
        QVERIFY2(squid.start(), qPrintable(squid.errorString()));
        port = squid.port();
    }

    // Both formats go through the same proxy and must lead judgeLevel() to the same level.
    for (const QByteArray &target : {QByteArray("/"), QByteArray("/?format=json")}) {
        const QByteArray request = "GET " + absoluteUrl(*judge_, target) + " HTTP/1.1\r\nHost: " + hostHeader(*judge_)
            + "\r\nUser-Agent: vandrel-test\r\nConnection: close\r\n\r\n";
        const RawReply reply = rawExchange(QHostAddress(QHostAddress::LocalHost), port, request);
        QCOMPARE(reply.status, 200);
        // The user is 127.0.0.1; the judge's Host header names 127.0.0.4.
        QCOMPARE(vandrel::judgeLevel(reply.status, reply.body, key, {}, "127.0.0.1"), level);
        if (target == "/") {
            const QList<QByteArray> lines = pageLines(reply.body);
            QCOMPARE(lines.value(0), key);
            QCOMPARE(lineValue(lines, "REMOTE_ADDR"), remoteAddress);
            QCOMPARE(lineValue(lines, "HTTP_USER_AGENT"), "vandrel-test");
            // A Via value holds the protocol version as well as the proxy's name, so the name is
            // looked for inside it instead of being compared with the whole.
            if (via.isEmpty())
                QCOMPARE(lineValue(lines, "HTTP_VIA"), "<none>");
            else
                QVERIFY2(lineValue(lines, "HTTP_VIA").contains(via), reply.body.constData());
            QCOMPARE(lineValue(lines, "HTTP_X_FORWARDED_FOR"), forwardedFor.isEmpty() ? "<none>" : forwardedFor);
        } else {
            const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
            QCOMPARE(object.value(QStringLiteral("REMOTE_ADDR")).toString().toLatin1(), remoteAddress);
            // A name missing from the object reads as an empty string, which equals the empty
            // forwardedFor of the rows that expect no such header.
            QCOMPARE(object.value(QStringLiteral("HTTP_X_FORWARDED_FOR")).toString().toLatin1(), forwardedFor);
            // The exact Via value was not spelled out in the row, so here just its presence is
            // compared.
            QCOMPARE(object.contains(QStringLiteral("HTTP_VIA")), !via.isEmpty());
        }
    }
}

// HEAD must bring the headers of the page without its body.
void TestJudge::head()
{
    const RawReply reply =
        rawExchange(judge_->address(), judge_->port(), "HEAD / HTTP/1.1\r\nHost: " + hostHeader(*judge_) + "\r\n\r\n");
    QVERIFY(reply.closed);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), "text/plain; charset=utf-8");
    QCOMPARE(reply.header("Cache-Control"), "no-store");
    // The length has to describe the page a GET would bring. A value of 0, or one covering no more
    // than the key phrase, would mean it was taken from something else.
    QVERIFY(reply.header("Content-Length").toInt() > key.size());
    QCOMPARE(reply.body, QByteArray());
}

void TestJudge::otherMethods_data()
{
    // Each of these must be refused by its method alone, whether or not a body is announced, and
    // even where the target is "*" and no path.
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("POST with a body") << QByteArray("POST / HTTP/1.1\r\nHost: j\r\nContent-Length: 3\r\n\r\nabc");
    // A body announced and never sent is not waited for.
    QTest::newRow("POST of a body that never comes")
        << QByteArray("POST / HTTP/1.1\r\nHost: j\r\nContent-Length: 100000000\r\n\r\nabc");
    QTest::newRow("PUT") << QByteArray("PUT /x HTTP/1.1\r\nHost: j\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("DELETE") << QByteArray("DELETE / HTTP/1.1\r\nHost: j\r\n\r\n");
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS * HTTP/1.1\r\nHost: j\r\n\r\n");
}

void TestJudge::otherMethods()
{
    QFETCH(QByteArray, request);
    const RawReply reply = rawExchange(judge_->address(), judge_->port(), request);
    QVERIFY(reply.closed);
    QCOMPARE(reply.status, 405);
    QCOMPARE(reply.header("Allow"), "GET, HEAD");
    // The key phrase marks a judge's page, so a refusal that contained it could be taken for one.
    QVERIFY(!reply.body.contains(key));
}

void TestJudge::headLimits_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");

    // Gives count short header lines with distinct names, X-H0, X-H1 and so on. The Host line
    // comes on top, so 99 of them make 100 headers and 100 make 101.
    const auto manyHeaders = [](int count) {
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += "X-H" + QByteArray::number(i) + ": v\r\n";
        return lines;
    };
    // With "GET / HTTP/1.1", the Host line and the blank line, a header of
    // n bytes of value makes a head of n + 60 or so.
    QTest::newRow("100 headers") << manyHeaders(99) << 200; // and Host
    QTest::newRow("101 headers") << manyHeaders(100) << 431;
    // 16,384 - 100 = 16,284 bytes of value plus about 60 gives some 16,344, just inside 16 KiB.
    // The next row has 16,384 bytes of value and so passes the limit with the value alone.
    QTest::newRow("a head just under 16 KiB") << "X-Big: " + QByteArray(16 * 1024 - 100, 'a') + "\r\n" << 200;
    QTest::newRow("a head just over 16 KiB") << "X-Big: " + QByteArray(16 * 1024, 'a') + "\r\n" << 431;
    // The head as sent counts, blanks the parser drops included.
    QTest::newRow("blanks around a value past 16 KiB") << "X-Pad:" + QByteArray(16 * 1024, ' ') + "v\r\n" << 431;
    // Reaches both limits nearly at once. The padded numbers make every line the same length: 5
    // bytes of name, 2 of separator, 155 of value and 2 of line end, 164 in all. 99 lines take
    // 16,236 bytes, which leaves 148 of the 16,384 for the request line, Host and the blank line.
    QByteArray fullHead;
    for (int i = 0; i < 99; ++i)
        fullHead += "X-H" + QByteArray::number(i).rightJustified(2, '0') + ": " + QByteArray(155, 'v') + "\r\n";
    QTest::newRow("100 headers in just under 16 KiB") << fullHead << 200;
    QTest::newRow("a head of 100 KiB") << "X-Big: " + QByteArray(100 * 1024, 'a') + "\r\n" << 431;
    // Breaks both limits: 3,000 headers, which at 9 to 12 bytes a line also add up to about 34
    // KiB.
    QTest::newRow("thousands of tiny headers") << manyHeaders(3000) << 431;
}

void TestJudge::headLimits()
{
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    const RawReply reply = rawExchange(judge_->address(), judge_->port(), getRequest("j", "/", headers));
    QVERIFY(reply.closed);
    QCOMPARE(reply.status, status);
    // The page must come with a 200 and must not come with a 431.
    QCOMPARE(reply.body.startsWith(key), status == 200);
}

void TestJudge::controlCharacters()
{
    // The literal is cut in pieces because a hex escape takes in every hex digit after it: written
    // in one piece, "\x01b" would be a single escape. The same goes for the c after \x7f and the e
    // after \xff.
    const QByteArray value("a\x01"
                           "b\x7f"
                           "c\\d\xff"
                           "e caf\xc3\xa9 \x1b[31m");
    for (const QByteArray &target : {QByteArray("/"), QByteArray("/?format=json")}) {
        const RawReply reply =
            rawExchange(judge_->address(), judge_->port(), getRequest("j", target, "X-Odd: " + value + "\r\n"));
        QCOMPARE(reply.status, 200);
        // Control characters, DEL and the byte that is not valid UTF-8 appear as \xHH with
        // upper-case digits, while the two bytes of the accented letter pass through. The
        // backslash is escaped too, as \x5C, so an escape in the page cannot be confused with the
        // same characters sent by a client.
        const QByteArray shown("a\\x01b\\x7Fc\\x5Cd\\xFFe caf\xc3\xa9 \\x1B[31m");
        if (target == "/")
            QCOMPARE(lineValue(pageLines(reply.body), "HTTP_X_ODD"), shown);
        else
            QCOMPARE(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("HTTP_X_ODD")).toString(),
                     QString::fromUtf8(shown));
    }
}

void TestJudge::slowHeadDropped()
{
    JudgeProcess judge;
    // A judge of its own, with a deadline short enough to wait for.
    QVERIFY2(judge.start({QStringLiteral("--head-timeout"), QStringLiteral("1")}), qPrintable(judge.errorString()));

    // One byte every 100 ms keeps the connection busy, so only a deadline
    // for the whole head can end it; a quick request meanwhile is served.
    QTcpSocket slow;
    slow.connectToHost(judge.address(), judge.port());
    QVERIFY(slow.waitForConnected(10000));
    slow.write("GET / HTTP/1.1\r\n");
    QTimer trickle;
    // The X's carry no line end, so they pile up in one unfinished header line and the head is
    // never complete.
    QObject::connect(&trickle, &QTimer::timeout, &slow, [&slow] { slow.write("X"); });
    trickle.start(100);
    QSignalSpy closed(&slow, &QTcpSocket::disconnected);
    QCOMPARE(rawExchange(judge.address(), judge.port(), getRequest("j")).status, 200);
    QVERIFY(closed.wait(20000));
    // The slow client gets no response at all, not even an error status.
    QVERIFY(!slow.readAll().startsWith("HTTP/"));
    // The judge goes on serving.
    QCOMPARE(rawExchange(judge.address(), judge.port(), getRequest("j")).status, 200);
}

void TestJudge::connectionLimit()
{
    // The head timeout of 120 is there so that the first connections do not run out of time while
    // the rest are still being opened, a wait that may itself take up to 60 seconds.
    JudgeProcess judge;
    // All from one address: the limit per address is set to the whole.
    QVERIFY2(judge.start({QStringLiteral("--head-timeout"), QStringLiteral("120"), QStringLiteral("--quiet"),
                          QStringLiteral("--per-address"), QStringLiteral("1024")}),
             qPrintable(judge.errorString()));

    // 1,024 connections that have begun their heads...
    constexpr int limit = 1024;
    std::vector<std::unique_ptr<QTcpSocket>> open;
    int connected = 0;
    for (int i = 0; i < limit; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // Each socket sends its request line and stops, so its connection stays open and goes on
        // counting against the limit until the blank line follows below.
        QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [&connected, s = socket.get()] {
            ++connected;
            s->write("GET / HTTP/1.1\r\n");
        });
        socket->connectToHost(judge.address(), judge.port());
        open.push_back(std::move(socket));
    }
    // The connects complete in the event loop, which this macro keeps running while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(connected, limit, 60000);
    // ...and one more, which comes after them all and is dropped unanswered.
    const RawReply extra = rawExchange(judge.address(), judge.port(), getRequest("j"));
    QVERIFY2(extra.status == 0, extra.bytes.constData());

    // The open ones are served once they finish.
    int served = 0;
    for (const auto &socket : open) {
        // readyRead may come several times for one socket, so the property makes each count once.
        // The handler waits for 12 bytes, the length of "HTTP/1.1 200"; if fewer have arrived, a
        // later signal brings it back. peek() leaves the bytes in the buffer.
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [&served, s = socket.get()] {
            if (s->property("counted").toBool() || s->bytesAvailable() < 12)
                return;
            s->setProperty("counted", true);
            if (s->peek(12) == "HTTP/1.1 200")
                ++served;
        });
        // Turning away the extra connection must not have cost any of those already open.
        QVERIFY(socket->state() == QAbstractSocket::ConnectedState);
        socket->write("Host: j\r\n\r\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(served, limit, 60000);
    // With room again, a new connection is served as well.
    QCOMPARE(rawExchange(judge.address(), judge.port(), getRequest("j")).status, 200);
}

void TestJudge::requestLog()
{
    // The shared judge has already logged other tests' requests. This one's log holds just the
    // three below, in the order they are made.
    JudgeProcess judge;
    QVERIFY2(judge.start(), qPrintable(judge.errorString()));
    QCOMPARE(rawExchange(judge.address(), judge.port(), getRequest("j", "/a?format=json")).status, 200);
    QCOMPARE(rawExchange(judge.address(), judge.port(), "POST /\"x HTTP/1.1\r\nHost: j\r\n\r\n").status, 405);
    QCOMPARE(rawExchange(judge.address(), judge.port(), "HEAD / HTTP/1.0\r\n\r\n").status, 200);
    // The output of another process arrives some time after the reply, so the lines are waited for
    // before they are read.
    QTRY_COMPARE_WITH_TIMEOUT(judge.standardOutput().count('\n'), 3, 10000);
    const QList<QByteArray> lines = judge.standardOutput().split('\n');
    const QString time = QStringLiteral(R"(\[\d\d/[A-Z][a-z][a-z]/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\])");
    // A quote in the target is logged as \x22, so it cannot close the quoted request field early.
    // A HEAD reply has no body, and its size is logged as "-" instead of a number.
    const QStringList expected{
        QStringLiteral(R"(127\.0\.0\.1 - - %1 "GET /a\?format=json HTTP/1\.1" 200 \d+)").arg(time),
        QStringLiteral(R"(127\.0\.0\.1 - - %1 "POST /\\x22x HTTP/1\.1" 405 \d+)").arg(time),
        QStringLiteral(R"(127\.0\.0\.1 - - %1 "HEAD / HTTP/1\.0" 200 -)").arg(time),
    };
    for (int i = 0; i < expected.size(); ++i) {
        // Anchoring makes the pattern cover the whole line, so extra text before or after it fails
        // the test.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected[i]));
        QVERIFY2(pattern.match(QString::fromLatin1(lines[i])).hasMatch(), lines[i].constData());
    }
}

void TestJudge::quiet()
{
    JudgeProcess judge;
    // The second pair of options replaces the key phrase, which must then be the first line, with
    // REMOTE_ADDR right after it.
    QVERIFY2(judge.start({QStringLiteral("--quiet"), QStringLiteral("--key"), QStringLiteral("Own phrase")}),
             qPrintable(judge.errorString()));
    const RawReply reply = rawExchange(judge.address(), judge.port(), getRequest("j"));
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.startsWith("Own phrase\nREMOTE_ADDR="));
    // The output is compared once the process has ended, so nothing written late or on the way out
    // is missed.
    judge.process().terminate();
    QVERIFY(judge.process().waitForFinished(10000));
    QCOMPARE(judge.standardOutput(), QByteArray());
}

void TestJudge::stopSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int{SIGTERM};
    QTest::newRow("SIGINT") << int{SIGINT};
}

// Both signals must lead to an orderly exit.
void TestJudge::stopSignal()
{
    QFETCH(int, signal);
    JudgeProcess judge;
    QVERIFY2(judge.start(), qPrintable(judge.errorString()));
    QTcpSocket idle; // a connection open at the time does not hold it up
    idle.connectToHost(judge.address(), judge.port());
    QVERIFY(idle.waitForConnected(10000));
    ::kill(static_cast<pid_t>(judge.process().processId()), signal);
    QVERIFY(judge.process().waitForFinished(10000));
    // Left to its default action, either signal would kill the process and QProcess would report a
    // crash. A normal exit with code 0 therefore shows that the judge handled it.
    QCOMPARE(judge.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(judge.process().exitCode(), 0);
}

void TestJudge::commandLine_data()
{
    // A command line that is not accepted ends with 2, which sets it apart from the 1 that
    // portTaken() expects. The output column is a fragment to look for, not the whole text.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output"); // on standard output, or standard error when it fails

    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << QByteArray("vandrel-judge 1.");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QByteArray("--head-timeout");
    QTest::newRow("an address without a port")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")} << 2 << QByteArray("--listen takes");
    // The port is given here, so the name is the one thing left to object to.
    QTest::newRow("a name for an address") << QStringList{QStringLiteral("--listen"), QStringLiteral("localhost:0")}
                                           << 2 << QByteArray("not a numeric IPv4 address");
    QTest::newRow("an empty key") << QStringList{QStringLiteral("--key"), QString()} << 2
                                  << QByteArray("must not be empty");
    QTest::newRow("a key of two lines") << QStringList{QStringLiteral("--key"), QStringLiteral("a\nb")} << 2
                                        << QByteArray("one line");
    QTest::newRow("a head timeout of nothing")
        << QStringList{QStringLiteral("--head-timeout"), QStringLiteral("0")} << 2 << QByteArray("--head-timeout");
    QTest::newRow("an unknown option") << QStringList{QStringLiteral("--nope")} << 2 << QByteArray("nope");
    QTest::newRow("an argument") << QStringList{QStringLiteral("extra")} << 2 << QByteArray("unexpected argument");
}

void TestJudge::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    // A plain QProcess will do, as each of these runs must end by itself. A judge that took the
    // bad arguments and began to serve would fail the wait below.
    QProcess process;
    process.start(JudgeProcess::program(), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), exitCode);
    // Reading one stream alone also checks that help and version go to standard output and error
    // messages to standard error.
    const QByteArray text = exitCode == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
    QVERIFY2(text.contains(output), text.constData());
}

// Starts a second judge on the address and port that judge_ still holds. The command line is
// valid, so the exit code must be 1 and not 2.
void TestJudge::portTaken()
{
    QProcess second;
    second.start(JudgeProcess::program(), {QStringLiteral("--listen"), QString::fromLatin1(hostHeader(*judge_))});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second.readAllStandardError().contains("cannot listen on"), "no message");
}

// Runs the tests under a QCoreApplication: the sockets and timers need an event loop, but no
// display is required.
QTEST_GUILESS_MAIN(TestJudge)
#include "tst_judge.moc"
