/*
 * Checks how a fetched page is judged: judgePage turns a status, a body, a key phrase and the
 * user's host name and address into a Verdict, otherEncoding gives a text's second 8-bit form, and
 * containsAddress looks for an address that is not part of a longer one. Each test slot runs once
 * per row of the table built by the slot of the same name ending in _data. Rows share no state, so
 * their order does not matter. Bytes outside ASCII are written as hex escapes, which keeps the
 * results independent of this source's own encoding.
 */
#include "core/check/verdict.h"

#include <QTest>

using vandrel::Verdict;

// Lets a Verdict travel through QVariant, which is how addColumn and QFETCH carry the values of a
// row.
Q_DECLARE_METATYPE(Verdict)

class TestVerdict : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judgePage_data();
    void judgePage();
    void otherEncoding_data();
    void otherEncoding();
    void containsAddress_data();
    void containsAddress();
};

void TestVerdict::judgePage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("hostName");
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<Verdict>("verdict");

    const QByteArray page = "<h1>Judge</h1> REMOTE_ADDR=10.0.0.9 VIA=1.1 tinyproxy";
    QTest::newRow("clean page") << 200 << page << QByteArray("Judge") << QByteArray("myhost") << QByteArray("1.2.3.4")
                                << Verdict::Anonymous;
    QTest::newRow("page shows the address") << 200 << page + " X-Forwarded-For: 1.2.3.4" << QByteArray("Judge")
                                            << QByteArray("myhost") << QByteArray("1.2.3.4") << Verdict::NonAnonymous;
    // The host name is matched as a plain part of the text: "myhost" is found in "myhost.lan".
    // Addresses are stricter, as the next row shows.
    QTest::newRow("page shows the host name") << 200 << page + " host=myhost.lan" << QByteArray("Judge")
                                              << QByteArray("myhost") << QByteArray("1.2.3.4") << Verdict::NonAnonymous;
    QTest::newRow("address inside a longer one is not the user's")
        << 200 << page + " X-Forwarded-For: 11.2.3.45" << QByteArray("Judge") << QByteArray() << QByteArray("1.2.3.4")
        << Verdict::Anonymous;
    // The user's address is on this page, yet the verdict is None: without the key phrase the rest
    // of the page must not count.
    QTest::newRow("no key phrase: another page") << 200 << QByteArray("Access denied 1.2.3.4") << QByteArray("Judge")
                                                 << QByteArray() << QByteArray("1.2.3.4") << Verdict::None;
    QTest::newRow("key phrase is case-sensitive")
        << 200 << page << QByteArray("judge") << QByteArray() << QByteArray() << Verdict::None;
    QTest::newRow("host name is case-sensitive")
        << 200 << page + " MYHOST" << QByteArray("Judge") << QByteArray("myhost") << QByteArray() << Verdict::Anonymous;
    // A plain search finds an empty text in any page, so an empty key needs a check of its own.
    QTest::newRow("empty key is never found")
        << 200 << page << QByteArray() << QByteArray() << QByteArray() << Verdict::None;
    // The same trap the other way round: if an empty host name or address counted as found, this
    // page would be NonAnonymous.
    QTest::newRow("empty host name and address: anonymous")
        << 200 << page << QByteArray("Judge") << QByteArray() << QByteArray() << Verdict::Anonymous;
    QTest::newRow("404 with the key phrase")
        << 404 << page << QByteArray("Judge") << QByteArray() << QByteArray() << Verdict::None;
    QTest::newRow("redirect status") << 302 << page << QByteArray("Judge") << QByteArray() << QByteArray()
                                     << Verdict::None;
    // Key and host name come as UTF-8; pages come in either 8-bit form.
    const QByteArray cafeUtf8 = "Caf\xc3\xa9";
    // The key phrase and the host name are each in Latin-1 here, one byte E9 where UTF-8 has C3
    // A9, so both searches have to try the second form.
    const QByteArray latin1Page = "<h1>Caf\xe9 judge</h1> REMOTE_HOST=caf\xe9.lan";
    QTest::newRow("UTF-8 key on a Latin-1 page")
        << 200 << latin1Page << cafeUtf8 << QByteArray("myhost") << QByteArray("1.2.3.4") << Verdict::Anonymous;
    QTest::newRow("UTF-8 host name on a Latin-1 page")
        << 200 << latin1Page << QByteArray("judge") << QByteArray("caf\xc3\xa9.lan") << QByteArray()
        << Verdict::NonAnonymous;
    QTest::newRow("UTF-8 key on a UTF-8 page")
        << 200 << QByteArray("Caf\xc3\xa9 judge") << cafeUtf8 << QByteArray() << QByteArray() << Verdict::Anonymous;
    QTest::newRow("Latin-1 key on a UTF-8 page") << 200 << QByteArray("Caf\xc3\xa9 judge") << QByteArray("Caf\xe9")
                                                 << QByteArray() << QByteArray() << Verdict::Anonymous;
    // The euro sign is U+20AC, above Latin-1's last code U+00FF, so the key has no second form.
    // The byte 80, its place in Windows-1252, must not match.
    QTest::newRow("a key beyond Latin-1 only in UTF-8")
        << 200 << QByteArray("5 \x80 judge") << QByteArray("5 \xe2\x82\xac") << QByteArray() << QByteArray()
        << Verdict::None;
    QTest::newRow("no reply at all") << 0 << QByteArray() << QByteArray("Judge") << QByteArray() << QByteArray()
                                     << Verdict::None;
}

void TestVerdict::judgePage()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, hostName);
    QFETCH(QByteArray, ip);
    QFETCH(Verdict, verdict);
    QCOMPARE(vandrel::judgePage(status, body, key, hostName, ip), verdict);
}

void TestVerdict::otherEncoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("other");
    QTest::newRow("ASCII has no other form") << QByteArray("judge") << QByteArray();
    // C3 BF is U+00FF, the last character Latin-1 can hold, and becomes the single byte FF.
    QTest::newRow("UTF-8 to Latin-1") << QByteArray("caf\xc3\xa9 \xc3\xbf") << QByteArray("caf\xe9 \xff");
    // One character out of range leaves the whole text without another form; the part that would
    // fit is not returned alone.
    QTest::newRow("beyond Latin-1") << QByteArray("caf\xc3\xa9 \xe2\x82\xac") << QByteArray();
    // A lone E9 at the end is not valid UTF-8, so the text is taken as Latin-1.
    QTest::newRow("Latin-1 to UTF-8") << QByteArray("caf\xe9") << QByteArray("caf\xc3\xa9");
}

void TestVerdict::otherEncoding()
{
    QFETCH(QByteArray, text);
    QTEST(vandrel::otherEncoding(text), "other");
}

void TestVerdict::containsAddress_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("found");

    QTest::newRow("alone") << QByteArray("1.2.3.4") << QByteArray("1.2.3.4") << true;
    // A dot after the address may end a sentence. It only continues the address when a digit
    // follows, as in 1.2.3.4.5 below.
    QTest::newRow("in a sentence") << QByteArray("You are 1.2.3.4.") << QByteArray("1.2.3.4") << true;
    QTest::newRow("in a header list") << QByteArray("X-Forwarded-For: 9.9.9.9,1.2.3.4\r\n") << QByteArray("1.2.3.4")
                                      << true;
    QTest::newRow("with a port") << QByteArray("peer 1.2.3.4:5555") << QByteArray("1.2.3.4") << true;
    QTest::newRow("in markup") << QByteArray("<td>1.2.3.4</td>") << QByteArray("1.2.3.4") << true;
    QTest::newRow("longer first part") << QByteArray("11.2.3.4") << QByteArray("1.2.3.4") << false;
    QTest::newRow("longer last part") << QByteArray("1.2.3.45") << QByteArray("1.2.3.4") << false;
    QTest::newRow("inside both ways") << QByteArray("11.2.3.45") << QByteArray("1.2.3.4") << false;
    QTest::newRow("more parts after") << QByteArray("1.2.3.4.5") << QByteArray("1.2.3.4") << false;
    QTest::newRow("more parts before") << QByteArray("5.1.2.3.4") << QByteArray("1.2.3.4") << false;
    QTest::newRow("second occurrence stands alone")
        << QByteArray("11.2.3.45 and 1.2.3.4") << QByteArray("1.2.3.4") << true;
    QTest::newRow("IPv6 alone") << QByteArray("addr=2001:db8::1;") << QByteArray("2001:db8::1") << true;
    // In IPv6 the hex digits a to f also continue a part, so the f makes this another address.
    QTest::newRow("IPv6 inside a longer one") << QByteArray("addr=2001:db8::1f") << QByteArray("2001:db8::1") << false;
    QTest::newRow("::1 alone") << QByteArray("REMOTE_ADDR=::1\n") << QByteArray("::1") << true;
    QTest::newRow("::1 in ::10") << QByteArray("REMOTE_ADDR=::10\n") << QByteArray("::1") << false;
    QTest::newRow("::1 in fe80::1") << QByteArray("REMOTE_ADDR=fe80::1\n") << QByteArray("::1") << false;
    QTest::newRow("::1 in ::1:5") << QByteArray("REMOTE_ADDR=::1:5\n") << QByteArray("::1") << false;
    QTest::newRow("fe80:: in fe80::1") << QByteArray("at fe80::1 now") << QByteArray("fe80::") << false;
    // The colon before the address follows a p, which is no hex digit, so "ip:" is a label and not
    // an earlier group.
    QTest::newRow("IPv6 after a word and a colon")
        << QByteArray("ip:2001:db8::1.") << QByteArray("2001:db8::1") << true;
    QTest::newRow("empty address") << QByteArray("1.2.3.4") << QByteArray() << false;
    QTest::newRow("absent") << QByteArray("nothing here") << QByteArray("1.2.3.4") << false;
}

void TestVerdict::containsAddress()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, address);
    QFETCH(bool, found);
    QCOMPARE(vandrel::containsAddress(text, address), found);
}

// Nothing here needs a window, so the test runs with a plain QCoreApplication and no display.
QTEST_GUILESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
