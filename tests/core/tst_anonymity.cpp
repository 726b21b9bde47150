/*
 * Pins how a judge's page is graded, with no network involved: a status and a body go in, a level
 * comes out. The header search that tells anonymous from elite is also tested alone, on many page
 * layouts, and so are the text form of the levels and their order. Qt Test runs each slot that has
 * a _data partner once for every row the partner adds, and the slot fetches its columns by name.
 */
#include "core/check/anonymity.h"

#include <QTest>

using vandrel::AnonymityLevel;

// The columns of this type carry their values through Qt's meta-type system, which has to know the
// enum.
Q_DECLARE_METATYPE(AnonymityLevel)

class TestAnonymity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judgeLevel_data();
    void judgeLevel();
    void proxyHeader_data();
    void proxyHeader();
    void levelText();
    void meetsLevel_data();
    void meetsLevel();
};

void TestAnonymity::judgeLevel_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<AnonymityLevel>("level");

    // The user is 1.2.3.4, known as myhost; the key phrase is "Judge".
    const QByteArray page = "Judge\nREMOTE_ADDR=10.0.0.9\nHTTP_USER_AGENT=vandrel\n";
    QTest::newRow("nothing of the user, nothing of a proxy") << 200 << page << AnonymityLevel::Elite;
    QTest::newRow("a Via header") << 200 << page + "HTTP_VIA=1.1 proxy\n" << AnonymityLevel::Anonymous;
    QTest::newRow("the user's address forwarded") << 200 << page + "HTTP_X_FORWARDED_FOR=1.2.3.4\n"
                                                  << AnonymityLevel::Transparent;
    // The page says myhost.lan while the user is known as myhost: the name counts even with a
    // domain after it.
    QTest::newRow("the user's host name") << 200 << page + "HTTP_FROM=myhost.lan\n" << AnonymityLevel::Transparent;
    QTest::newRow("another address forwarded: still a proxy header") << 200 << page + "HTTP_X_FORWARDED_FOR=11.2.3.45\n"
                                                                     << AnonymityLevel::Anonymous;
    // The Via line is there on purpose: without the key phrase the page is not judged at all,
    // whatever headers it shows.
    QTest::newRow("no key phrase") << 200 << QByteArray("Forbidden\nVia: 1.1 proxy\n") << AnonymityLevel::None;
    QTest::newRow("not a 200") << 404 << page << AnonymityLevel::None;
}

void TestAnonymity::judgeLevel()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(AnonymityLevel, level);
    // The host name comes before the address; both are text, so swapped arguments are easy to
    // miss.
    QCOMPARE(vandrel::judgeLevel(status, body, "Judge", "myhost", "1.2.3.4"), level);
}

void TestAnonymity::proxyHeader_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("shows");

    // Every header of the list, in the CGI form and the plain one.
    for (const char *name : {"Via", "X-Forwarded-For", "Forwarded", "X-Real-IP", "Client-IP", "Proxy-Connection",
                             "X-Proxy-ID", "Forwarded-For", "X-Forwarded-Host", "True-Client-IP", "CF-Connecting-IP",
                             "Fastly-Client-IP", "X-Forwarded-Port", "X-Forwarded-Ssl", "Forwarded-For-IP"}) {
        const QByteArray plain(name);
        // The way CGI names a request header: X-Real-IP becomes HTTP_X_REAL_IP.
        const QByteArray cgi = "HTTP_" + plain.toUpper().replace('-', '_');
        QTest::addRow("%s, CGI form", name) << "page\n" + cgi + "=value\n" << true;
        QTest::addRow("%s, plain form", name) << "page\n" + plain + ": value\n" << true;
    }
    // The explicit QByteArray is needed: Qt Test stores a bare literal as a QString, which does
    // not fit the column's type.
    QTest::newRow("names in any case") << QByteArray("x-FORWARDED-for: 1.1.1.1") << true;
    QTest::newRow("CGI name in lower case") << QByteArray("http_via = 1.1 proxy") << true;
    QTest::newRow("CGI form, PHP's array dump") << QByteArray("[HTTP_X_REAL_IP] => 10.1.1.1") << true;
    QTest::newRow("CGI form as a JSON member") << QByteArray(R"({"HTTP_VIA":"1.1 proxy"})") << true;
    QTest::newRow("plain form as a JSON member") << QByteArray(R"({"headers": {"Via": "1.1 proxy"}})") << true;
    QTest::newRow("plain form in a table cell") << QByteArray("<td>Forwarded:</td><td>for=1.1.1.1</td>") << true;
    QTest::newRow("plain form indented") << QByteArray("headers:\n    Via : 1.1 proxy\n") << true;
    QTest::newRow("no header of a proxy")
        << QByteArray("HTTP_HOST=judge\nHTTP_USER_AGENT=vandrel\nHTTP_ACCEPT=*/*\nHTTP_CACHE_CONTROL=max-age=0\n")
        << false;
    // A colon after the name is not enough, since "Sent" stands before it on the line; the second
    // line starts with the name but has no colon.
    QTest::newRow("a word in a sentence is no header") << QByteArray("Sent via: the web\nvia proxies") << false;
    // The names run on after the match (VIAGRA, FORWARDED_FOR_TEST_X) or have something else
    // before it (MY_VIA).
    QTest::newRow("a name inside a longer name is not it")
        << QByteArray("HTTP_X_VIAGRA=1\nHTTP_FORWARDED_FOR_TEST_X=1\nX-Via-Test: 1\nHTTP_MY_VIA=1\n") << false;
    QTest::newRow("a name without its colon") << QByteArray("Via 1.1 proxy\nForwarded for you") << false;
    QTest::newRow("an empty page") << QByteArray() << false;
}

void TestAnonymity::proxyHeader()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, shows);
    QCOMPARE(vandrel::pageShowsProxyHeader(body), shows);
}

void TestAnonymity::levelText()
{
    // None is left out because it has no text to be read back from.
    for (const AnonymityLevel level : {AnonymityLevel::Transparent, AnonymityLevel::Anonymous, AnonymityLevel::Elite})
        QCOMPARE(vandrel::anonymityLevelFromText(vandrel::anonymityLevelText(level)), level);
    // The round trip would pass with any consistent spelling, so this fixes the written one;
    // reading takes any case.
    QCOMPARE(vandrel::anonymityLevelText(AnonymityLevel::Elite), QByteArrayView("elite"));
    QCOMPARE(vandrel::anonymityLevelFromText("ELITE"), AnonymityLevel::Elite);
    QVERIFY(vandrel::anonymityLevelText(AnonymityLevel::None).isEmpty());
    QVERIFY(!vandrel::anonymityLevelFromText("").has_value());
    QVERIFY(!vandrel::anonymityLevelFromText("non-anonymous").has_value());
}

void TestAnonymity::meetsLevel_data()
{
    QTest::addColumn<AnonymityLevel>("level");
    QTest::addColumn<AnonymityLevel>("wanted");
    QTest::addColumn<bool>("meets");

    QTest::newRow("elite meets elite") << AnonymityLevel::Elite << AnonymityLevel::Elite << true;
    QTest::newRow("anonymous does not meet elite") << AnonymityLevel::Anonymous << AnonymityLevel::Elite << false;
    QTest::newRow("elite meets anonymous") << AnonymityLevel::Elite << AnonymityLevel::Anonymous << true;
    QTest::newRow("anonymous meets anonymous") << AnonymityLevel::Anonymous << AnonymityLevel::Anonymous << true;
    QTest::newRow("transparent does not meet anonymous")
        << AnonymityLevel::Transparent << AnonymityLevel::Anonymous << false;
    QTest::newRow("transparent meets transparent")
        << AnonymityLevel::Transparent << AnonymityLevel::Transparent << true;
    // Transparent is the lowest level that can be asked for, and None falls short even of that.
    QTest::newRow("no verdict meets nothing") << AnonymityLevel::None << AnonymityLevel::Transparent << false;
}

void TestAnonymity::meetsLevel()
{
    QFETCH(AnonymityLevel, level);
    QFETCH(AnonymityLevel, wanted);
    QFETCH(bool, meets);
    QCOMPARE(vandrel::meetsLevel(level, wanted), meets);
}

QTEST_GUILESS_MAIN(TestAnonymity)
#include "tst_anonymity.moc"
