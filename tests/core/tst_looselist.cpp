#include "core/list/listfile.h"
#include "core/list/looselist.h"
#include "testenvironment.h"

#include <QTest>

using namespace vandrel;

namespace {

using Rows = QList<QPair<QByteArray, QByteArray>>;

Rows hostsAndPorts(const ProxyTable &table)
{
    Rows rows;
    for (qsizetype r = 0; r < table.rowCount(); ++r)
        rows.append({table.cell(r, ProxyTable::Host).toByteArray(), table.cell(r, ProxyTable::Port).toByteArray()});
    return rows;
}

} // namespace

class TestLooseList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void goodLines_data();
    void goodLines();
    void badLines_data();
    void badLines();
    void lists_data();
    void lists();
    void badListNamesLine_data();
    void badListNamesLine();
    void writtenBackInListFormat();
    void readFromDisk();
};

void TestLooseList::goodLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("port");

    QTest::newRow("host:port") << QByteArray("proxy.example.net:8080") << QByteArray("proxy.example.net")
                               << QByteArray("8080");
    QTest::newRow("IPv4:port") << QByteArray("10.1.2.3:3128") << QByteArray("10.1.2.3") << QByteArray("3128");
    QTest::newRow("IPv6 in brackets") << QByteArray("[::1]:1080") << QByteArray("[::1]") << QByteArray("1080");
    QTest::newRow("IPv6, long form") << QByteArray("[2001:db8:0:0:0:0:0:7]:80") << QByteArray("[2001:db8:0:0:0:0:0:7]")
                                     << QByteArray("80");
    QTest::newRow("scheme") << QByteArray("socks5://10.1.2.3:1080") << QByteArray("socks5://10.1.2.3")
                            << QByteArray("1080");
    QTest::newRow("scheme kept as written")
        << QByteArray("SOCKS4A://px.lan:1080") << QByteArray("SOCKS4A://px.lan") << QByteArray("1080");
    QTest::newRow("http scheme") << QByteArray("http://px.lan:80") << QByteArray("http://px.lan") << QByteArray("80");
    QTest::newRow("credentials") << QByteArray("socks5h://alice:s3cret@px.lan:1080")
                                 << QByteArray("socks5h://alice:s3cret@px.lan") << QByteArray("1080");
    QTest::newRow("encoded credentials") << QByteArray("https://u%3A:p%40w@px.lan:443")
                                         << QByteArray("https://u%3A:p%40w@px.lan") << QByteArray("443");
    QTest::newRow("credentials and IPv6")
        << QByteArray("socks5://u:p@[::1]:1080") << QByteArray("socks5://u:p@[::1]") << QByteArray("1080");
    QTest::newRow("credentials without a scheme")
        << QByteArray("u:p@px.lan:8080") << QByteArray("u:p@px.lan") << QByteArray("8080");
    QTest::newRow("trailing slash") << QByteArray("http://px.lan:8080/") << QByteArray("http://px.lan")
                                    << QByteArray("8080");
    QTest::newRow("blanks around") << QByteArray("  px.lan:8080 \t") << QByteArray("px.lan") << QByteArray("8080");
    QTest::newRow("comment after") << QByteArray("px.lan:8080  # fast, US") << QByteArray("px.lan")
                                   << QByteArray("8080");
    QTest::newRow("port with leading zero")
        << QByteArray("px.lan:08080") << QByteArray("px.lan") << QByteArray("08080");
    QTest::newRow("highest port") << QByteArray("h:65535") << QByteArray("h") << QByteArray("65535");
}

void TestLooseList::goodLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, port);

    QString why;
    const std::optional<LooseEntry> entry = parseLooseLine(line, &why);
    QVERIFY2(entry, qPrintable(why));
    QCOMPARE(entry->host, host);
    QCOMPARE(entry->port, port);
}

void TestLooseList::badLines_data()
{
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("no port") << QByteArray("px.lan");
    QTest::newRow("empty port") << QByteArray("px.lan:");
    QTest::newRow("port 0") << QByteArray("px.lan:0");
    QTest::newRow("port too high") << QByteArray("px.lan:65536");
    QTest::newRow("port in hexadecimal") << QByteArray("px.lan:$50");
    QTest::newRow("signed port") << QByteArray("px.lan:+80");
    QTest::newRow("port with letters") << QByteArray("px.lan:80a");
    QTest::newRow("bare IPv6 with a port") << QByteArray("::1:1080");
    QTest::newRow("bare IPv6 with a scheme") << QByteArray("socks5://::1:1080");
    QTest::newRow("IPv6 without a port") << QByteArray("[::1]");
    QTest::newRow("IPv6 bracket open") << QByteArray("[::1:1080");
    QTest::newRow("unknown scheme") << QByteArray("ftp://px.lan:21");
    QTest::newRow("scheme without a host") << QByteArray("socks5://:1080");
    QTest::newRow("path") << QByteArray("http://px.lan:80/index.html");
    QTest::newRow("two slashes") << QByteArray("http://px.lan:80//");
    QTest::newRow("words after the entry") << QByteArray("1.2.3.4:8080 US elite");
    QTest::newRow("comment without a blank before") << QByteArray("1.2.3.4:8080#x");
    QTest::newRow("host, port, user and password") << QByteArray("1.2.3.4:8080:user:pass");
    QTest::newRow("raw @ in the password") << QByteArray("u:p@ss@px.lan:80");
    QTest::newRow("empty user") << QByteArray(":p@px.lan:80");
    QTest::newRow("SOCKS4 with a password") << QByteArray("socks4://u:p@px.lan:1080");
    QTest::newRow("space in the host") << QByteArray("px lan:80");
    QTest::newRow("only a comment") << QByteArray("  # nothing");
    QTest::newRow("empty") << QByteArray();
}

void TestLooseList::badLines()
{
    QFETCH(QByteArray, line);

    QString why;
    QCOMPARE(parseLooseLine(line, &why), std::nullopt);
    QVERIFY(!why.isEmpty());
}

void TestLooseList::lists_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("empty") << QByteArray() << Rows{};
    QTest::newRow("list format as the window reads it")
        << QByteArray("a\t1\r\nb\t$50\t10.0.0.1\tanonymous\t5\t\r\n") << Rows{{"a", "1"}, {"b", "$50"}};
    QTest::newRow("list format keeps any host, as the window does")
        << QByteArray("not a host!\t80\n") << Rows{{"not a host!", "80"}};
    QTest::newRow("mixed forms and line ends")
        << QByteArray("a:1\r\n[::1]:2\nsocks5://u:p@c:3\rd\t4\r\nhttps://e:5")
        << Rows{{"a", "1"}, {"[::1]", "2"}, {"socks5://u:p@c", "3"}, {"d", "4"}, {"https://e", "5"}};
    QTest::newRow("blank lines and comments skipped")
        << QByteArray("# proxies of today\n\na:1\n   \n\t\n  # indented comment\n#x\t80\nb:2 # note\n\n")
        << Rows{{"a", "1"}, {"b", "2"}};
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "a:1\n")
                                     << Rows{{"a", "1"}};
}

void TestLooseList::lists()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    QCOMPARE(hostsAndPorts(parseLooseProxyList(bytes)), rows);
}

void TestLooseList::badListNamesLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QByteArray>("secret"); // must not be in the message

    QTest::newRow("loose line") << QByteArray("a:1\n\n# c\nnot-a-proxy\nb:2\n")
                                << QStringLiteral("Line 4: \"not-a-proxy\" is not a proxy: ") << QByteArray();
    QTest::newRow("list-format line") << QByteArray("a:1\r\nb\t8o\r\n")
                                      << QStringLiteral("Line 2: the port \"8o\" is not an integer") << QByteArray();
    QTest::newRow("password hidden") << QByteArray("socks4://alice:s3cret@px.lan:1080\n")
                                     << QStringLiteral("Line 1: \"socks4://alice:***@px.lan:1080\" is not a proxy: ")
                                     << QByteArray("s3cret");
    // As the list file: taking the lines before it would lose the rest.
    QTest::newRow("NUL byte") << QByteArray("a:1\nb:2\n\0garbage", 16)
                              << QStringLiteral("Line 3: a NUL byte: this is not a text file") << QByteArray();
    QTest::newRow("a long line quoted by its start")
        << QByteArray("a:1\n" + QByteArray(1000000, 'x') + "\n")
        << (QStringLiteral("Line 2: \"") + QString(200, u'x') + QStringLiteral("...\" is not a proxy: "))
        << QByteArray(201, 'x');
    QTest::newRow("password with a raw @ hidden")
        << QByteArray("a:1\rhttp://alice:p@zq@px.lan:80\r")
        << QStringLiteral("Line 2: \"http://alice:***@px.lan:80\" is not a proxy: ") << QByteArray("zq");
}

void TestLooseList::badListNamesLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, start);
    QFETCH(QByteArray, secret);

    try {
        parseLooseProxyList(bytes);
        QFAIL("no error");
    } catch (const ListFileError &e) {
        QVERIFY2(e.message().startsWith(start), qPrintable(e.message()));
        if (!secret.isEmpty()) {
            QVERIFY(!e.message().contains(QString::fromLatin1(secret)));
            QVERIFY(!QByteArray(e.what()).contains(secret));
        }
    }
}

void TestLooseList::writtenBackInListFormat()
{
    const ProxyTable table = parseLooseProxyList("a:1\n[::1]:2\nsocks5h://u:p%40@c:3\n");
    QCOMPARE(formatProxyList(table),
             QByteArray("a\t1\t\t\t\t\r\n[::1]\t2\t\t\t\t\r\nsocks5h://u:p%40@c\t3\t\t\t\t\r\n"));
    // ... which the window's reader reads back as the same entries.
    QCOMPARE(hostsAndPorts(parseProxyList(formatProxyList(table))), hostsAndPorts(table));

    // A line of the list file among loose ones keeps the fields after its
    // fifth; its results are read no more than the list file reads them.
    const ProxyTable mixed = parseLooseProxyList("a:1\nb\t2\t1.2.3.4\tanonymous\t7\tnote\tmore\nc\t3\t\t\t\t\n");
    QCOMPARE(formatProxyList(mixed), QByteArray("a\t1\t\t\t\t\r\nb\t2\t\t\t\tnote\tmore\r\nc\t3\t\t\t\t\r\n"));
}

void TestLooseList::readFromDisk()
{
    const QString path = writeTestFile(QStringLiteral("loose.txt"), "a:1\r\nb:2\r\n");
    QCOMPARE(hostsAndPorts(readLooseProxyList(path)), (Rows{{"a", "1"}, {"b", "2"}}));

    const QString bad = writeTestFile(QStringLiteral("bad.txt"), "a:1\nb\n");
    try {
        readLooseProxyList(bad);
        QFAIL("no error");
    } catch (const ListFileError &e) {
        QVERIFY2(e.message().startsWith(bad + QStringLiteral(": Line 2: ")), qPrintable(e.message()));
    }
    try {
        readLooseProxyList(TestEnvironment::instance().path(QStringLiteral("missing.txt")));
        QFAIL("no error");
    } catch (const ListFileError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("does not exist")), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestLooseList)
#include "tst_looselist.moc"
