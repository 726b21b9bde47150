// Entries found in published pages (loose lists, JSON answers, HTML tables,
// text), and many sources merged into one list pass after pass.

#include "core/list/pageentries.h"
#include "core/list/sourcepool.h"
#include "testenvironment.h"

#include <QTest>

using namespace vandrel;

namespace {

// Flattens a table to one "host:port" string per row, in row order, so that whole tables can be
// compared with a plain list. The host cell is taken as it stands, with any scheme or brackets it
// holds.
QByteArrayList hostsAndPorts(const ProxyTable &table)
{
    QByteArrayList rows;
    for (qsizetype r = 0; r < table.rowCount(); ++r)
        rows.append(table.cell(r, ProxyTable::Host).toByteArray() + ':'
                    + table.cell(r, ProxyTable::Port).toByteArray());
    return rows;
}

ProxyTable tableOf(const QByteArrayList &entries)
{
    ProxyTable table;
    for (const QByteArray &entry : entries) {
        const qsizetype colon = entry.lastIndexOf(':');
        table.appendRow(entry.first(colon), entry.sliced(colon + 1));
    }
    return table;
}

// A page of `rows` table rows, 10.0.r/256.r%256 port 8000 + r, between a
// header row and a footer with an address of its own.
QByteArray tablePage(int rows)
{
    // The script, the link and the footer each hold an address outside 10.0., so one that slips
    // into the result can be told from a row of the table.
    QByteArray page = "<html><head><style>td { color: red }</style><script>var x = '10.9.9.9:99';</script></head>"
                      "<body><a href=\"http://10.8.8.8:8888/\">mirror</a><table class=\"list\">\n"
                      "<tr><th>IP Address</th><th>Port</th><th>Code</th><th>Anonymity</th></tr>\n";
    for (int r = 0; r < rows; ++r)
        page += "<tr><td>10.0." + QByteArray::number(r / 256) + '.' + QByteArray::number(r % 256) + "</td><td>"
            + QByteArray::number(8000 + r) + "</td><td>US</td><td class='hx'>elite proxy</td></tr>\n";
    page += "</table><footer>Contact: 10.7.7.7:7777</footer></body></html>";
    return page;
}

} // namespace

// Covers two stages: findPageEntries() turning one page into a table, and SourcePool turning
// several such tables into one list. The first needs no state; the second remembers the pass
// before, which only the last slot exercises.
class TestPageEntries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void forms_data();
    void forms();
    void tableOfHundredsOfRows();
    void merge_data();
    void merge();
    void entryLeavesEverySource();
};

void TestPageEntries::forms_data()
{
    QTest::addColumn<QByteArray>("page");
    // The form travels as an int, so each row casts its PageForm and forms() casts the result
    // alike. The type streamed into a row has to match its column's type, or Qt Test stops the
    // run.
    QTest::addColumn<int>("form");
    QTest::addColumn<QByteArrayList>("entries");

    QTest::newRow("loose list") << QByteArray("# list\n10.0.0.1:8080\r\n[2001:db8::1]:3128\nproxy.example.net:80\n")
                                << int(PageForm::LooseList)
                                << QByteArrayList{"10.0.0.1:8080", "[2001:db8::1]:3128", "proxy.example.net:80"};
    QTest::newRow("socks5:// prefixes") << QByteArray("socks5://10.0.0.1:1080\nsocks5://10.0.0.2:1081\n")
                                        << int(PageForm::LooseList)
                                        << QByteArrayList{"socks5://10.0.0.1:1080", "socks5://10.0.0.2:1081"};
    QTest::newRow("empty page") << QByteArray() << int(PageForm::Nothing) << QByteArrayList{};
    // An address in a comment line is no entry, and a page that yields none has the form Nothing.
    QTest::newRow("comments only, an address in one")
        << QByteArray("# mirror at 10.0.0.9:80\n\n") << int(PageForm::Nothing) << QByteArrayList{};
    // The port may be a number or a string, and the host may stand under "ip" or "host". The
    // address in the "next" link belongs to no entry and must stay out.
    QTest::newRow("JSON API answer") << QByteArray(
        R"({"total":3,"data":[{"ip":"10.0.0.1","port":8080,"protocols":["http"]},)"
        R"({"ip":"10.0.0.2","port":"3128"},{"host":"px.example.net","port":80}],)"
        R"("links":{"next":"http://10.5.5.5:5555/page/2"}})")
                                     << int(PageForm::Json)
                                     << QByteArrayList{"10.0.0.1:8080", "10.0.0.2:3128", "px.example.net:80"};
    // Only the first object survives: 70000 is above the highest port, 65535, and "x y" is no
    // host. The bare IPv6 address gains brackets, without which its last group and the port would
    // run together.
    QTest::newRow("JSON array, bare IPv6")
        << QByteArray(R"([{"ip":"2001:db8::2","port":1080},{"ip":"10.0.0.3","port":70000},{"ip":"x y","port":1}])")
        << int(PageForm::Json) << QByteArrayList{"[2001:db8::2]:1080"};
    // This is valid JSON, but it has no objects with a host and a port, so the entries come from
    // the text search and the form says so.
    QTest::newRow("JSON strings read as text")
        << QByteArray(R"(["10.0.0.1:8080","10.0.0.2:8081"])") << int(PageForm::Text)
        << QByteArrayList{"10.0.0.1:8080", "10.0.0.2:8081"};
    // Tags count in any case, and markup and blanks inside a cell are dropped. Once the table
    // yields entries, the addresses in the paragraph before it and the link after it are not
    // added.
    QTest::newRow("table: address and port apart, footer and link left")
        << QByteArray("<p>10.7.7.7:7777</p><table><tr><th>IP</th><th>Port</th></tr>"
                      "<tr><td> 10.0.0.1 </td><td>8080</td></tr>"
                      "<TR><TD><span>10.0.0.2</span></TD><TD><b>3128</b></TD></TR>"
                      "<tr><td>2001:db8::5</td><td>80</td></tr>"
                      "<tr><td>not an address</td><td>80</td></tr></table>"
                      "<a href='http://10.8.8.8:8888/'>10.8.8.8:8888</a>")
        << int(PageForm::Table) << QByteArrayList{"10.0.0.1:8080", "10.0.0.2:3128", "[2001:db8::5]:80"};
    // &#58; and &colon; both stand for ':', so references have to be decoded before host and port
    // are split. The last row has them in two cells, so both layouts may meet in one table, and no
    // header row is needed.
    QTest::newRow("table: host:port in one cell, references decoded")
        << QByteArray("<table><tr><td>socks5://10.0.0.1&#58;1080</td><td>DE</td></tr>"
                      "<tr><td>10.0.0.2&colon;8080</td></tr><tr><td>proxy.example.net:3128</td></tr>"
                      "<tr><td>&nbsp;10.0.0.3&nbsp;</td><td>&nbsp;81</td></tr></table>")
        << int(PageForm::Table)
        << QByteArrayList{"socks5://10.0.0.1:1080", "10.0.0.2:8080", "proxy.example.net:3128", "10.0.0.3:81"};
    // Punctuation after an entry ends it without spoiling it. The last paragraph holds near
    // misses: a port above 65535, a time of day, a mail address, five numbers with dots, and a
    // port running into a letter.
    QTest::newRow("text: addresses in prose, scripts and links left")
        << QByteArray("<html><script>document.write('10.9.9.9:99')</script><!-- 10.6.6.6:66 -->"
                      "<p>Fresh: 10.0.0.1:8080, socks5://10.0.0.2:1080 and [2001:db8::1]:3128; also "
                      "proxy.example.net:80.</p><a href=\"http://10.8.8.8:8888/\">home</a>"
                      "<p>Not these: 10.0.0.1:99999, 12:30, mail me at bob@mail.example.net:25, "
                      "1.2.3.4.5:80, 10.0.0.4:80x</p></html>")
        << int(PageForm::Text)
        << QByteArrayList{"10.0.0.1:8080", "socks5://10.0.0.2:1080", "[2001:db8::1]:3128", "proxy.example.net:80"};
    QTest::newRow("text page with nothing")
        << QByteArray("<html><body>No proxies today.</body></html>") << int(PageForm::Nothing) << QByteArrayList{};
    // The length must be given, as a QByteArray made from a bare literal would stop at the first
    // NUL. The text is 34 bytes long, and 35 takes in the literal's closing NUL too, so the last
    // entry is also followed by one.
    QTest::newRow("NUL in a text page") << QByteArray("10.0.0.1:8080\n\0garbage 10.0.0.2:80", 35) << int(PageForm::Text)
                                        << QByteArrayList{"10.0.0.1:8080", "10.0.0.2:80"};
}

void TestPageEntries::forms()
{
    QFETCH(QByteArray, page);
    QFETCH(int, form);
    QFETCH(QByteArrayList, entries);

    const PageEntries found = findPageEntries(page);
    QCOMPARE(hostsAndPorts(found.table), entries);
    QCOMPARE(int(found.form), form);
}

void TestPageEntries::tableOfHundredsOfRows()
{
    const PageEntries found = findPageEntries(tablePage(400));
    QCOMPARE(found.form, PageForm::Table);
    // The header row has cells as well, so exactly 400 shows that it was not counted as an entry.
    QCOMPARE(found.table.rowCount(), 400);
    QCOMPARE(hostsAndPorts(found.table).constFirst(), QByteArray("10.0.0.0:8000"));
    QCOMPARE(hostsAndPorts(found.table).constLast(), QByteArray("10.0.1.143:8399"));
    for (const QByteArray &text : hostsAndPorts(found.table))
        QVERIFY2(text.startsWith("10.0."), text.constData()); // no script, link or footer
}

void TestPageEntries::merge_data()
{
    QTest::addColumn<QList<QByteArrayList>>("sources");
    QTest::addColumn<QList<int>>("kinds"); // -1 for none, else a ProxyKind
    QTest::addColumn<QByteArrayList>("merged");
    // For each merged row, the indexes of the sources that named it, in ascending order.
    QTest::addColumn<QList<QList<int>>>("rowSources");

    QTest::newRow("the same entry in three sources")
        << QList<QByteArrayList>{{"10.0.0.1:80", "10.0.0.2:80"}, {"10.0.0.3:80", "10.0.0.1:80"}, {"10.0.0.1:80"}}
        << QList<int>{-1, -1, -1} << QByteArrayList{"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80"}
        << QList<QList<int>>{{0, 1, 2}, {0}, {1}};
    QTest::newRow("case, brackets, a port's form, http:// written")
        << QList<QByteArrayList>{{"Proxy.Example.NET:80", "[2001:DB8::1]:3128"},
                                 {"proxy.example.net:080", "2001:db8::1:3128", "http://proxy.example.net:80"}}
        << QList<int>{-1, -1} << QByteArrayList{"Proxy.Example.NET:80", "[2001:DB8::1]:3128"}
        << QList<QList<int>>{{0, 1}, {0, 1}};
    QTest::newRow("another kind is another entry")
        << QList<QByteArrayList>{{"10.0.0.1:1080", "socks5://10.0.0.1:1080"}, {"SOCKS5://10.0.0.1:1080"}}
        << QList<int>{-1, -1} << QByteArrayList{"10.0.0.1:1080", "socks5://10.0.0.1:1080"}
        << QList<QList<int>>{{0}, {0, 1}};
    QTest::newRow("the source's kind is written into its entries")
        << QList<QByteArrayList>{{"10.0.0.1:1080", "socks4://10.0.0.2:1080"}, {"socks5://10.0.0.1:1080"}}
        << QList<int>{int(ProxyKind::Socks5), -1} << QByteArrayList{"socks5://10.0.0.1:1080", "socks4://10.0.0.2:1080"}
        << QList<QList<int>>{{0, 1}, {0}};
    // The repeat still counts as a duplicate: two entries less one merged row makes 1 in merge()'s
    // sum.
    QTest::newRow("twice in one source names it once")
        << QList<QByteArrayList>{{"10.0.0.1:80", "10.0.0.1:80"}} << QList<int>{-1} << QByteArrayList{"10.0.0.1:80"}
        << QList<QList<int>>{{0}};
}

void TestPageEntries::merge()
{
    QFETCH(QList<QByteArrayList>, sources);
    QFETCH(QList<int>, kinds);
    QFETCH(QByteArrayList, merged);
    QFETCH(QList<QList<int>>, rowSources);

    std::vector<SourceList> lists;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        SourceList list{QStringLiteral("source %1").arg(i), std::nullopt, tableOf(sources[i])};
        // -1 is no ProxyKind, so it must not be cast; the kind then stays empty.
        if (kinds[i] >= 0)
            list.kind = ProxyKind(kinds[i]);
        lists.push_back(std::move(list));
    }
    // A new pool for each row has no earlier pass to carry entries from, which is why carried must
    // be 0 below.
    SourcePool pool;
    const MergedList list = pool.merge(lists);
    QCOMPARE(hostsAndPorts(list.table), merged);
    QCOMPARE(QList<QList<int>>(list.rowSources.begin(), list.rowSources.end()), rowSources);
    qsizetype entries = 0;
    for (const QByteArrayList &source : std::as_const(sources))
        entries += source.size();
    // Each entry read either becomes a row or counts as a duplicate. In the first data row that is
    // 5 - 3 = 2.
    QCOMPARE(list.duplicates, entries - merged.size());
    QCOMPARE(list.sourceNames.size(), sources.size());
    QCOMPARE(list.carried, 0);
}

// Checked in the pass after it left, then left out; back in a source, it is
// an entry as any other.
void TestPageEntries::entryLeavesEverySource()
{
    SourcePool pool;
    // The pool is captured by reference, so each call is the next pass of the same pool, and the
    // order of the calls below matters.
    auto pass = [&](const QByteArrayList &a, const QByteArrayList &b) {
        std::vector<SourceList> lists;
        lists.push_back({QStringLiteral("a"), std::nullopt, tableOf(a)});
        lists.push_back({QStringLiteral("b"), std::nullopt, tableOf(b)});
        return pool.merge(lists);
    };
    MergedList list = pass({"10.0.0.1:80", "10.0.0.2:80"}, {"10.0.0.2:80", "10.0.0.3:80"});
    QCOMPARE(hostsAndPorts(list.table), (QByteArrayList{"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80"}));

    list = pass({"10.0.0.2:80"}, {});
    QCOMPARE(hostsAndPorts(list.table), (QByteArrayList{"10.0.0.2:80", "10.0.0.1:80", "10.0.0.3:80"}));
    QCOMPARE(list.carried, 2);
    QCOMPARE(list.rowSources[1], QList<int>{});

    list = pass({"10.0.0.2:80"}, {"10.0.0.3:80"});
    QCOMPARE(hostsAndPorts(list.table), (QByteArrayList{"10.0.0.2:80", "10.0.0.3:80"}));
    QCOMPARE(list.carried, 0);

    // Both entries of the last pass are carried, though no source names anything.
    list = pass({}, {});
    QCOMPARE(hostsAndPorts(list.table), (QByteArrayList{"10.0.0.2:80", "10.0.0.3:80"}));
    // Carried rows are not carried a second time; otherwise an entry would never leave the list.
    list = pass({}, {});
    QCOMPARE(list.table.rowCount(), 0);
    // Having been dropped does not bar an entry from coming back.
    list = pass({"10.0.0.1:80"}, {});
    QCOMPARE(hostsAndPorts(list.table), QByteArrayList{"10.0.0.1:80"});
}

QTEST_GUILESS_MAIN(TestPageEntries)
#include "tst_pageentries.moc"
