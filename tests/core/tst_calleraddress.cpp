/*
 * Pins how the user's own address is read from a judge's page, and how address text becomes bytes.
 * The finder gets the page and the judge's own addresses, which it must leave out, and returns an
 * outcome with the address as text. The parser gives 16 bytes for IPv4 and IPv6 alike, so two
 * spellings of one address come out equal. Both tests run from tables, one call per row.
 */
#include "core/check/calleraddress.h"

#include <QTest>

using vandrel::CallerAddress;
using Outcome = vandrel::CallerAddress::Outcome;

Q_DECLARE_METATYPE(Outcome)

class TestCallerAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findCallerAddress_data();
    void findCallerAddress();
    void parseAddress_data();
    void parseAddress();
};

// The address column stays empty for every outcome but Found, and the test compares it in those
// rows too.
void TestCallerAddress::findCallerAddress_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("judge");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("address");

    const QList<QByteArray> judge{"192.0.2.10"};
    // REMOTE_ADDR decides here, although the page also holds 203.0.113.5. The same pair of
    // addresses in a text page ends as Several, in a row below.
    QTest::newRow("our judge's JSON form")
        << QByteArray(R"({"key":"Judge","REMOTE_ADDR":"198.51.100.7","REMOTE_PORT":"4711",)"
                      R"("HTTP_HOST":"192.0.2.10:8080","HTTP_X_FORWARDED_FOR":"203.0.113.5"})")
        << judge << Outcome::Found << QByteArray("198.51.100.7");
    // The IPv4-mapped form a dual-stack socket reports is given back as plain IPv4.
    QTest::newRow("JSON form on a dual-stack judge") << QByteArray(R"({"REMOTE_ADDR":"::ffff:198.51.100.7"})") << judge
                                                     << Outcome::Found << QByteArray("198.51.100.7");
    QTest::newRow("JSON form of an IPv6 caller")
        << QByteArray(R"({"REMOTE_ADDR":"2001:db8::7"})") << judge << Outcome::Found << QByteArray("2001:db8::7");
    QTest::newRow("JSON without REMOTE_ADDR: scanned as text")
        << QByteArray(R"({"origin":"198.51.100.7"})") << judge << Outcome::Found << QByteArray("198.51.100.7");
    // The judge's address is recognised with a port after it, which leaves one candidate.
    QTest::newRow("our judge's text form, its own host aside")
        << QByteArray("Judge\nREMOTE_ADDR=198.51.100.7\nREMOTE_PORT=4711\nHTTP_HOST=192.0.2.10:8080\n") << judge
        << Outcome::Found << QByteArray("198.51.100.7");
    // The full stop that ends the sentence must not spoil the address, though another dot and
    // digit would, as in 1.2.3.4.5.
    QTest::newRow("a plain page with one address") << QByteArray("<p>Your IP address is 198.51.100.7.</p>") << judge
                                                   << Outcome::Found << QByteArray("198.51.100.7");
    QTest::newRow("the same address twice is one")
        << QByteArray("IP 198.51.100.7, again: 198.51.100.7") << judge << Outcome::Found << QByteArray("198.51.100.7");
    // The address comes back as the page spells it, not shortened.
    QTest::newRow("one IPv6 address") << QByteArray("you are 2001:db8:0:0::7 on port 1") << judge << Outcome::Found
                                      << QByteArray("2001:db8:0:0::7");
    // Duplicates are told by value, not by spelling; the first spelling is the one returned.
    QTest::newRow("one address written two ways") << QByteArray("2001:db8::7 alias 2001:0db8:0:0:0:0:0:7") << judge
                                                  << Outcome::Found << QByteArray("2001:db8::7");
    // The judge is given as 2001:db8:0::1 and the page writes 2001:db8::1, so leaving it out also
    // goes by value.
    QTest::newRow("the judge's IPv6 address aside")
        << QByteArray("server [2001:db8::1]:80 client 198.51.100.7") << QList<QByteArray>{"2001:db8:0::1"}
        << Outcome::Found << QByteArray("198.51.100.7");
    // In a text page the REMOTE_ADDR line has no precedence: two different addresses are
    // ambiguous, and none is returned.
    QTest::newRow("a page with two addresses") << QByteArray("REMOTE_ADDR=198.51.100.7\nX-Forwarded-For: 203.0.113.5\n")
                                               << judge << Outcome::Several << QByteArray();
    QTest::newRow("only the judge's own address")
        << QByteArray("server 192.0.2.10") << judge << Outcome::NotFound << QByteArray();
    QTest::newRow("no address at all") << QByteArray("Hello") << judge << Outcome::NotFound << QByteArray();
    QTest::newRow("times, versions and numbers are no addresses")
        << QByteArray("Date: Mon, 01 Jan 2024 10:20:30 GMT\nServer: judge/1.2.3\nid 1.2.3.4.5 x 256.1.1.1 and "
                      "01.2.3.4 and 10.0.0.1a and v1.2.3.4 and feed:cafe and cafe::beef::1\nIP 198.51.100.7")
        << judge << Outcome::Found << QByteArray("198.51.100.7");
    QTest::newRow("a judge given by name is no address")
        << QByteArray("198.51.100.7") << QList<QByteArray>{"judge.example"} << Outcome::Found
        << QByteArray("198.51.100.7");
}

void TestCallerAddress::findCallerAddress()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, judge);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, address);
    const CallerAddress found = vandrel::findCallerAddress(body, judge);
    QCOMPARE(found.outcome, outcome);
    QCOMPARE(found.address, address);
}

void TestCallerAddress::parseAddress_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes"); // hex, empty for no address

    const QByteArray mapped = "00000000000000000000ffff";
    QTest::newRow("IPv4") << QByteArray("1.2.3.4") << mapped + "01020304";
    QTest::newRow("IPv4 edges") << QByteArray("0.0.0.0") << mapped + "00000000";
    QTest::newRow("IPv4 top") << QByteArray("255.255.255.255") << mapped + "ffffffff";
    QTest::newRow("IPv4-mapped IPv6 is the IPv4 address") << QByteArray("::ffff:1.2.3.4") << mapped + "01020304";
    QTest::newRow("loopback") << QByteArray("::1") << QByteArray("00000000000000000000000000000001");
    QTest::newRow("unspecified") << QByteArray("::") << QByteArray("00000000000000000000000000000000");
    QTest::newRow("full form") << QByteArray("2001:DB8:0:0:1:2:3:4") << QByteArray("20010db8000000000001000200030004");
    // The gap stands for as many zero groups as are missing from eight, here seven.
    QTest::newRow("gap at the end") << QByteArray("fe80::") << QByteArray("fe800000000000000000000000000000");
    QTest::newRow("octet over 255") << QByteArray("1.2.3.256") << QByteArray();
    QTest::newRow("leading zero") << QByteArray("1.2.3.04") << QByteArray();
    QTest::newRow("three parts") << QByteArray("1.2.3") << QByteArray();
    QTest::newRow("empty part") << QByteArray("1..3.4") << QByteArray();
    QTest::newRow("two gaps") << QByteArray("1::2::3") << QByteArray();
    QTest::newRow("nine groups") << QByteArray("1:2:3:4:5:6:7:8:9") << QByteArray();
    // Fewer than eight groups are accepted only when a gap fills the rest.
    QTest::newRow("seven groups, no gap") << QByteArray("1:2:3:4:5:6:7") << QByteArray();
    QTest::newRow("group of five digits") << QByteArray("12345::1") << QByteArray();
    // A dotted IPv4 part may only stand at the end, as in ::ffff:1.2.3.4.
    QTest::newRow("IPv4 not last") << QByteArray("1.2.3.4::1") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestCallerAddress::parseAddress()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    const auto address = vandrel::parseAddress(text);
    // A rejected text has no bytes to look at, so the row ends before the result is dereferenced.
    if (bytes.isEmpty()) {
        QVERIFY2(!address, text.constData());
        return;
    }
    QVERIFY2(address, text.constData());
    // The length has to be given: the bytes are not text, and a conversion that stops at a zero
    // byte would find ::1 empty. toHex writes lower case, so the table does too.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(address->data()), 16).toHex(), bytes);
}

// Runs on QCoreApplication, without a display. The moc output is included below because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCallerAddress)
#include "tst_calleraddress.moc"
