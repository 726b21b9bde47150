// Judge pages read and graded header by header against the direct fetch's:
// both forms of vandrel-judge and the plain lines of echo pages, the user's
// addresses in every form pages write them, the marks a proxy leaves, and
// the exit address.
#include "core/check/pagegrade.h"

#include <QTest>

using namespace vandrel;

// Lets the enum be a column of test data and be fetched with QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(AnonymityLevel)

namespace {

// Builds the user's identity from address texts. Each text has to parse, as the result is
// dereferenced unchecked.
OwnIdentity own(const QList<QByteArray> &addresses, const QByteArray &hostName = {})
{
    OwnIdentity identity;
    for (const QByteArray &text : addresses)
        identity.addresses.append(*parseAddress(text));
    identity.hostName = hostName;
    return identity;
}

// The page as fetched without a proxy, from the user's own address. Its two headers, Accept and
// User-Agent, are what the client itself sends, so they leave no mark in the graded pages.
const QByteArray Baseline = "Judge\nREMOTE_ADDR=203.0.113.5\nREMOTE_PORT=1\nHTTP_ACCEPT=*/*\nHTTP_USER_AGENT=x\n";

} // namespace

// Follows a judge page through its stages: the text is read into a remote address and headers, the
// CGI names are turned back into header names, and the headers are graded against the baseline.
// The exit address is checked by itself, since it must also be found on pages that are not a
// judge's.
class TestPageGrade : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsBothForms();
    void headerNames_data();
    void headerNames();
    void graded_data();
    void graded();
    void exitAddress();
};

void TestPageGrade::readsBothForms()
{
    // Only the HTTP_ variable becomes a header; REMOTE_PORT, NONCE and SIGNATURE are not counted,
    // hence the size of 1.
    const auto text = readJudgePage("Judge\nREMOTE_ADDR=192.0.2.7\nREMOTE_PORT=4711\nHTTP_X_FORWARDED_FOR=1.2.3.4\n"
                                    "NONCE=abc\nSIGNATURE=00\n");
    QVERIFY(text);
    QCOMPARE(text->remoteAddress, QByteArray("192.0.2.7"));
    QCOMPARE(text->headers.size(), 1);
    QCOMPARE(text->headers[0].name, QByteArray("X-Forwarded-For"));
    QCOMPARE(text->headers[0].value, QByteArray("1.2.3.4"));
    const auto json = readJudgePage(R"({"HTTP_VIA":"1.1 a","REMOTE_ADDR":"::1","key":"Judge","NONCE":"n"})");
    QVERIFY(json);
    QCOMPARE(json->remoteAddress, QByteArray("::1"));
    QCOMPARE(json->headers.size(), 1);
    QCOMPARE(json->headers[0].name, QByteArray("Via"));
    // An echo page's plain lines, and a judge's blanks around '='.
    const auto echo = readJudgePage("Judge\nREMOTE_ADDR = 10.0.0.1\nVia: 1.1 p\nHost: j:80\n");
    QVERIFY(echo);
    QCOMPARE(echo->remoteAddress, QByteArray("10.0.0.1"));
    // Via and Host, written as plain header lines, count beside the address, which is not a
    // header.
    QCOMPARE(echo->headers.size(), 2);
    QVERIFY(!readJudgePage("<html><body>It works!</body></html>"));
}

void TestPageGrade::headerNames_data()
{
    QTest::addColumn<QByteArray>("cgi");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("words") << QByteArray("HTTP_X_FORWARDED_FOR") << QByteArray("X-Forwarded-For");
    // IP keeps its capitals, as CF does in the next row, where other words keep only their first;
    // SSL below is treated as an ordinary word.
    QTest::newRow("IP") << QByteArray("HTTP_X_REAL_IP") << QByteArray("X-Real-IP");
    QTest::newRow("CF") << QByteArray("HTTP_CF_CONNECTING_IP") << QByteArray("CF-Connecting-IP");
    QTest::newRow("one word") << QByteArray("HTTP_VIA") << QByteArray("Via");
    QTest::newRow("SSL as written") << QByteArray("HTTP_X_FORWARDED_SSL") << QByteArray("X-Forwarded-Ssl");
}

void TestPageGrade::headerNames()
{
    QFETCH(QByteArray, cgi);
    QFETCH(QByteArray, name);
    QCOMPARE(headerNameOfCgi(cgi), name);
}

void TestPageGrade::graded_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QList<QByteArray>>("addresses");
    QTest::addColumn<AnonymityLevel>("level");
    QTest::addColumn<QByteArray>("reveals");
    QTest::addColumn<QList<QByteArray>>("marks");

    const QList<QByteArray> v4{"203.0.113.5"};
    const QList<QByteArray> both{"203.0.113.5", "2001:db8::5"};
    const QList<QByteArray> none;
    // The same headers as Baseline from another address, so any mark in a row comes from what that
    // row appends.
    const QByteArray head = "Judge\nREMOTE_ADDR=198.51.100.1\nREMOTE_PORT=2\nHTTP_ACCEPT=*/*\nHTTP_USER_AGENT=x\n";
    QTest::newRow("as the direct fetch: elite") << head << v4 << AnonymityLevel::Elite << QByteArray() << none;
    // The remote address by itself reveals nothing; only headers are searched for the user's
    // addresses.
    QTest::newRow("the exit is the user's own: still elite") << QByteArray(head).replace("198.51.100.1", "203.0.113.5")
                                                             << v4 << AnonymityLevel::Elite << QByteArray() << none;
    QTest::newRow("Via") << head + "HTTP_VIA=1.1 p\n"
                         << v4 << AnonymityLevel::Anonymous << QByteArray() << QList<QByteArray>{"Via"};
    // The baseline lacks this header, and that is enough for a mark, whatever its name.
    QTest::newRow("a header of no list") << head + "HTTP_X_COLOUR=red\n"
                                         << v4 << AnonymityLevel::Anonymous << QByteArray()
                                         << QList<QByteArray>{"X-Colour"};
    // Connection and Keep-Alive are missing from the baseline too, but they describe a single
    // connection and so are exempt.
    QTest::newRow("the proxy's own connection") << head + "HTTP_CONNECTION=keep-alive\nHTTP_KEEP_ALIVE=300\n"
                                                << v4 << AnonymityLevel::Elite << QByteArray() << none;
    // The baseline has User-Agent as x. A header both pages have is no mark even when its value
    // differs.
    QTest::newRow("a header the client sent, changed") << QByteArray(head).replace("USER_AGENT=x", "USER_AGENT=y") << v4
                                                       << AnonymityLevel::Elite << QByteArray() << none;
    // Both headers are marks, but reveals names just the one that holds the address.
    QTest::newRow("X-Forwarded-For with the user's address")
        << head + "HTTP_VIA=1.1 p\nHTTP_X_FORWARDED_FOR=203.0.113.5\n"
        << v4 << AnonymityLevel::Transparent << QByteArray("X-Forwarded-For")
        << QList<QByteArray>{"Via", "X-Forwarded-For"};
    QTest::newRow("with a port") << head + "HTTP_X_REAL_IP=203.0.113.5:4711\n"
                                 << v4 << AnonymityLevel::Transparent << QByteArray("X-Real-IP")
                                 << QList<QByteArray>{"X-Real-IP"};
    QTest::newRow("IPv4-mapped") << head + "HTTP_CLIENT_IP=::ffff:203.0.113.5\n"
                                 << v4 << AnonymityLevel::Transparent << QByteArray("Client-IP")
                                 << QList<QByteArray>{"Client-IP"};
    QTest::newRow("IPv6 in Forwarded") << head + "HTTP_FORWARDED=for=\"[2001:db8::5]:443\";proto=http\n"
                                       << both << AnonymityLevel::Transparent << QByteArray("Forwarded")
                                       << QList<QByteArray>{"Forwarded"};
    // The same IPv6 address as in the row before, but the user is now known by IPv4 alone, so the
    // header is only a mark.
    QTest::newRow("IPv6 not among the user's")
        << head + "HTTP_FORWARDED=for=\"[2001:db8::5]\"\n"
        << v4 << AnonymityLevel::Anonymous << QByteArray() << QList<QByteArray>{"Forwarded"};
    QTest::newRow("an address inside a longer one is another")
        << head + "HTTP_X_FORWARDED_FOR=203.0.113.51\n"
        << v4 << AnonymityLevel::Anonymous << QByteArray() << QList<QByteArray>{"X-Forwarded-For"};
    // With no addresses known, the host name alone has to give the user away. graded() sets it as
    // mybox.lan, so the comparison must ignore case.
    QTest::newRow("the host name, in any case")
        << head + "HTTP_FROM=MyBox.lan\n"
        << none << AnonymityLevel::Transparent << QByteArray("From") << QList<QByteArray>{"From"};
}

void TestPageGrade::graded()
{
    QFETCH(QByteArray, page);
    QFETCH(QList<QByteArray>, addresses);
    QFETCH(AnonymityLevel, level);
    QFETCH(QByteArray, reveals);
    QFETCH(QList<QByteArray>, marks);

    const auto baseline = readJudgePage(Baseline);
    const auto view = readJudgePage(page);
    // Both pages have to be readable before they are dereferenced in the call below.
    QVERIFY(baseline && view);
    const PageGrade grade = gradePage(*view, &*baseline, own(addresses, "mybox.lan"));
    QCOMPARE(grade.level, level);
    QCOMPARE(grade.reveals, reveals);
    QCOMPARE(grade.marks, marks);
}

void TestPageGrade::exitAddress()
{
    const QByteArray judgePage = "Judge\nREMOTE_ADDR=198.51.100.1\nHTTP_X_FORWARDED_FOR=203.0.113.5\n";
    // REMOTE_ADDR decides here, even though the list of known addresses is empty and a header
    // holds a second address.
    QCOMPARE(exitAddressOf(judgePage, readJudgePage(judgePage), {}), QByteArray("198.51.100.1"));
    // Another page: the one address that is neither the user's nor the judge's.
    const QByteArray other = "<p>You are 198.51.100.1, forwarded for 203.0.113.5 by 192.0.2.80</p>";
    QCOMPARE(exitAddressOf(other, readJudgePage(other), {"203.0.113.5", "192.0.2.80"}), QByteArray("198.51.100.1"));
    QCOMPARE(exitAddressOf(other, readJudgePage(other), {"203.0.113.5"}), QByteArray());
}

QTEST_GUILESS_MAIN(TestPageGrade)
#include "tst_pagegrade.moc"
