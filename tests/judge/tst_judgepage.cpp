/*
 * Checks, with no judge process or socket, the functions that make up the judge's page, read its
 * listen address and write its access log. Nearly every test is a pair: the slot ending in _data
 * fills a table, and Qt Test then runs its partner once for each row, which fetches the columns by
 * name and compares one call's result with the expected one. The column names and types in QFETCH
 * must therefore match those given to addColumn. The tests share no state, so rows and tests can
 * be run alone or in another order.
 */
#include "judge/accesslog.h"
#include "judge/judgepage.h"
#include "judge/listenaddress.h"
#include "judge/sockets.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

class TestJudgePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escapeHeaderValue_data();
    void escapeHeaderValue();
    void cgiHeaderName_data();
    void cgiHeaderName();
    void textAndJson();
    void acceptsJson_data();
    void acceptsJson();
    void parseListenAddress_data();
    void parseListenAddress();
    void commonLogLine_data();
    void commonLogLine();
    void numericAddress_data();
    void numericAddress();
};

// Printable ASCII and well-formed UTF-8 pass unchanged, while controls, the backslash and each
// byte that is not part of valid UTF-8 become \xHH with upper-case digits.
void TestJudgePage::escapeHeaderValue_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("plain text") << QByteArray("1.1 proxy (squid/5.7)") << QByteArray("1.1 proxy (squid/5.7)");
    // The literal is split because a C++ hex escape takes in every hex digit that follows: "\x01b"
    // would be one escape, not the byte 01 and a "b". The seven bytes are a, 01, b, 1F, c, 7F and
    // d.
    QTest::newRow("C0 controls and DEL") << QByteArray("a\x01"
                                                       "b\x1f"
                                                       "c\x7f"
                                                       "d",
                                                       7)
                                         << QByteArray("a\\x01b\\x1Fc\\x7Fd");
    // The length of 9 is needed because of the NUL: without it QByteArray would stop there and the
    // last two bytes would never be tested.
    QTest::newRow("tab, CR, LF and NUL") << QByteArray("a\tb\rc\nd\0e", 9) << QByteArray("a\\x09b\\x0Dc\\x0Ad\\x00e");
    // Escaping the backslash keeps the output unambiguous: the four characters \x01 in a header
    // come out as \x5Cx01, while the single byte 01 comes out as \x01.
    QTest::newRow("the backslash itself") << QByteArray("a\\x01") << QByteArray("a\\x5Cx01");
    QTest::newRow("valid UTF-8 stays") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")
                                       << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
    // C2 85 is valid UTF-8 for U+0085, so being well formed is not enough: a control past ASCII is
    // escaped too, byte by byte.
    QTest::newRow("C1 control") << QByteArray("a\xc2\x85"
                                              "b")
                                << QByteArray("a\\xC2\\x85b");
    QTest::newRow("stray bytes") << QByteArray("a\xff"
                                               "b\x80")
                                 << QByteArray("a\\xFFb\\x80");
    // C0 AF would decode to U+002F, the slash, which has a one-byte form; UTF-8 allows only the
    // shortest.
    QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << QByteArray("\\xC0\\xAF");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xED\\xA0\\x80");
    // The bits add up to 0x100000 + 0x10000 = 0x110000, one past the last code point.
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xF4\\x90\\x80\\x80");
    // E2 82 begins the three-byte euro sign E2 82 AC, but the value ends before the last byte, so
    // both are escaped as strays.
    QTest::newRow("cut short") << QByteArray("a\xe2\x82") << QByteArray("a\\xE2\\x82");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestJudgePage::escapeHeaderValue()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, shown);
    QCOMPARE(vandrel::escapeHeaderValue(value), shown);
}

void TestJudgePage::cgiHeaderName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("cgi");

    QTest::newRow("dashes") << QByteArray("X-Forwarded-For") << QByteArray("HTTP_X_FORWARDED_FOR");
    QTest::newRow("any case") << QByteArray("vIa") << QByteArray("HTTP_VIA");
    QTest::newRow("token punctuation stays") << QByteArray("X.a!b") << QByteArray("HTTP_X.A!B");
    // An equals sign left as it is would end the name early in a NAME=value line. The x of the
    // escape stays lower case although the name around it is put in upper case.
    QTest::newRow("bytes no name may hold") << QByteArray("A=B\x01") << QByteArray("HTTP_A\\x3DB\\x01");
}

void TestJudgePage::cgiHeaderName()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, cgi);
    QCOMPARE(vandrel::cgiHeaderName(name), cgi);
}

void TestJudgePage::textAndJson()
{
    vandrel::JudgeRequest request;
    request.remoteAddress = "192.0.2.7";
    request.remotePort = 4711;
    // Via comes twice in different case with another header between, to show how each form treats
    // repeats: the text page keeps one line for each, in order of arrival. Host also comes twice,
    // so both spellings must be left out.
    request.headers = {{"Host", "judge:8080"}, {"Via", "1.1 a"}, {"X-Odd", "a\x01"}, {"via", "1.1 b"}, {"HOST", "x"}};

    // Host names the judge, not the caller: it is left out.
    QCOMPARE(vandrel::judgeTextPage("Judge page", request),
             QByteArray("Judge page\nREMOTE_ADDR=192.0.2.7\nREMOTE_PORT=4711\nHTTP_VIA=1.1 a\n"
                        "HTTP_X_ODD=a\\x01\nHTTP_VIA=1.1 b\n"));

    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(vandrel::judgeJsonPage("Judge page", request), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // An object holds one value for a key, so the two Via values are joined with a comma in their
    // order. The port is a string, and the escaped byte is the visible text \x01, not a JSON
    // escape. Comparing objects leaves the order of keys free.
    const QJsonObject expected{{QStringLiteral("key"), QStringLiteral("Judge page")},
                               {QStringLiteral("REMOTE_ADDR"), QStringLiteral("192.0.2.7")},
                               {QStringLiteral("REMOTE_PORT"), QStringLiteral("4711")},
                               {QStringLiteral("HTTP_VIA"), QStringLiteral("1.1 a, 1.1 b")},
                               {QStringLiteral("HTTP_X_ODD"), QStringLiteral("a\\x01")}};
    QCOMPARE(json.object(), expected);
}

void TestJudgePage::acceptsJson_data()
{
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("json");

    QTest::newRow("alone") << QByteArray("application/json") << true;
    QTest::newRow("any case, with parameters") << QByteArray("Application/JSON; charset=utf-8") << true;
    QTest::newRow("in a list") << QByteArray("text/plain;q=0.5, application/json;q=0.9") << true;
    QTest::newRow("refused with q=0") << QByteArray("application/json;q=0, text/plain") << false;
    // The wildcard with q=0.8 would cover JSON too, but only application/json by name selects it,
    // so a browser gets the text page.
    QTest::newRow("a browser's") << QByteArray("text/html,application/xhtml+xml,*/*;q=0.8") << false;
    QTest::newRow("anything") << QByteArray("*/*") << false;
    QTest::newRow("none") << QByteArray() << false;
}

void TestJudgePage::acceptsJson()
{
    QFETCH(QByteArray, accept);
    QFETCH(bool, json);
    QCOMPARE(vandrel::acceptsJson(accept), json);
}

// In the rows that are not valid, host, port and ipv6 only fill the columns; they are never
// compared.
void TestJudgePage::parseListenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("ipv6");

    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1:8080") << true << QByteArray("127.0.0.1") << 8080 << false;
    QTest::newRow("every IPv4 address") << QStringLiteral("0.0.0.0:80") << true << QByteArray("0.0.0.0") << 80 << false;
    QTest::newRow("IPv6 in brackets") << QStringLiteral("[::]:8080") << true << QByteArray("::") << 8080 << true;
    // Port 0 is accepted: it asks the system for any free port.
    QTest::newRow("IPv6 loopback") << QStringLiteral("[::1]:0") << true << QByteArray("::1") << 0 << true;
    // Without brackets the text is itself a whole IPv6 address, ::1:8080, so where the port begins
    // could not be told.
    QTest::newRow("IPv6 without brackets") << QStringLiteral("::1:8080") << false << QByteArray() << 0 << false;
    QTest::newRow("IPv4 in brackets") << QStringLiteral("[127.0.0.1]:80") << false << QByteArray() << 0 << false;
    QTest::newRow("no port") << QStringLiteral("127.0.0.1") << false << QByteArray() << 0 << false;
    QTest::newRow("empty port") << QStringLiteral("127.0.0.1:") << false << QByteArray() << 0 << false;
    // One past the largest port, 65535; cut to 16 bits it would become 0 and pass for a free port.
    QTest::newRow("port too large") << QStringLiteral("127.0.0.1:65536") << false << QByteArray() << 0 << false;
    QTest::newRow("signed port") << QStringLiteral("127.0.0.1:+80") << false << QByteArray() << 0 << false;
    QTest::newRow("no host") << QStringLiteral(":8080") << false << QByteArray() << 0 << false;
}

void TestJudgePage::parseListenAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(bool, ipv6);
    const auto address = vandrel::parseListenAddress(text);
    QCOMPARE(address.has_value(), valid);
    // An empty optional must not be dereferenced, so the rows that are refused end here.
    if (!valid)
        return;
    QCOMPARE(address->host, host);
    QCOMPARE(int{address->port}, port);
    QCOMPARE(address->ipv6, ipv6);
}

void TestJudgePage::commonLogLine_data()
{
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QByteArray>("line");

    const QByteArray start = "192.0.2.7 - - [05/Mar/2024:09:04:02 +0130] ";
    QTest::newRow("a page") << QByteArray("GET /x?format=json HTTP/1.1") << 200 << qint64{312}
                            << start + "\"GET /x?format=json HTTP/1.1\" 200 312";
    // A count of zero bytes is written as a dash, not as 0.
    QTest::newRow("no body") << QByteArray("HEAD / HTTP/1.1") << 200 << qint64{0}
                             << start + "\"HEAD / HTTP/1.1\" 200 -";
    // The quote, line feed and backslash become \x22, \x0A and \x5C, so the request stays inside
    // its quotes and on one line, and the address after the line feed cannot pass for the start of
    // a second entry.
    QTest::newRow("a request line that would forge a log line")
        << QByteArray("GET /\" 200 1\n10.0.0.1 - - \\ HTTP/1.1") << 431 << qint64{69}
        << start + "\"GET /\\x22 200 1\\x0A10.0.0.1 - - \\x5C HTTP/1.1\" 431 69";
    // Stricter than escapeHeaderValue, which keeps C3 A9 as valid UTF-8: here the log line stays
    // pure ASCII.
    QTest::newRow("bytes past ASCII") << QByteArray("GET /\xc3\xa9 HTTP/1.1") << 200 << qint64{1}
                                      << start + "\"GET /\\xC3\\xA9 HTTP/1.1\" 200 1";
}

void TestJudgePage::commonLogLine()
{
    QFETCH(QByteArray, requestLine);
    QFETCH(int, status);
    QFETCH(qint64, bytes);
    QFETCH(QByteArray, line);
    // A fixed offset of 90 * 60 = 5400 seconds gives +0130 whatever the zone of the machine that
    // runs the test.
    const QDateTime time(QDate(2024, 3, 5), QTime(9, 4, 2), QTimeZone(90 * 60));
    QCOMPARE(vandrel::commonLogLine("192.0.2.7", time, requestLine, status, bytes), line);
}

void TestJudgePage::numericAddress_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("IPv4") << QByteArray("192.0.2.7") << QByteArray("192.0.2.7");
    QTest::newRow("IPv6") << QByteArray("2001:db8::7") << QByteArray("2001:db8::7");
    // An IPv6 socket reports an IPv4 caller in the mapped form ::ffff:a.b.c.d, which has to be
    // shown as the plain IPv4 address. The next row lacks the ffff and so stays IPv6.
    QTest::newRow("IPv4 on an IPv6 socket") << QByteArray("::ffff:192.0.2.7") << QByteArray("192.0.2.7");
    QTest::newRow("IPv4-compatible is IPv6") << QByteArray("::192.0.2.7") << QByteArray("::192.0.2.7");
}

void TestJudgePage::numericAddress()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, shown);
    sockaddr_storage storage{};
    // A colon occurs in every IPv6 text and in no IPv4 one, so it picks the structure to fill.
    // Either is then copied into sockaddr_storage, which is large enough and aligned for both.
    if (address.contains(':')) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(4711);
        QCOMPARE(inet_pton(AF_INET6, address.constData(), &v6.sin6_addr), 1);
        std::memcpy(&storage, &v6, sizeof v6);
    } else {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(4711);
        QCOMPARE(inet_pton(AF_INET, address.constData(), &v4.sin_addr), 1);
        std::memcpy(&storage, &v4, sizeof v4);
    }
    // The port went in through htons, in network order, and must come back in host order; starting
    // at 0 shows that the call itself set it.
    quint16 port = 0;
    QCOMPARE(vandrel::numericAddress(reinterpret_cast<const sockaddr *>(&storage), &port), shown);
    QCOMPARE(port, quint16{4711});
}

QTEST_GUILESS_MAIN(TestJudgePage)
#include "tst_judgepage.moc"
