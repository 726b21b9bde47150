// The comment and blank lines of a loose list, read with their places and
// woven back among the rows written: all of them, some of them, reordered.

#include "core/list/listfile.h"
#include "core/list/looselist.h"

#include <QTest>

using namespace vandrel;

class TestListInterludes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readWithTheirPlaces()
    {
        const LooseList list = parseLooseList("\xEF\xBB\xBF# head\r\n\r\na.example:1\n  # indented\n\t\n"
                                              "b.example:2 # kept out\nc.example\t3\n# tail");
        QCOMPARE(list.table.rowCount(), 3);
        QCOMPARE(list.interludes.size(), size_t(5));
        const std::pair<qsizetype, QByteArray> expected[] = {
            {0, "# head"}, {0, ""}, {1, "  # indented"}, {1, "\t"}, {3, "# tail"},
        };
        for (size_t i = 0; i < list.interludes.size(); ++i) {
            QCOMPARE(list.interludes[i].row, expected[i].first);
            QCOMPARE(list.interludes[i].line, expected[i].second);
        }
        // The entries' table is the same as without them.
        const ProxyTable plain = parseLooseProxyList("a.example:1\nb.example:2\nc.example\t3\n");
        QCOMPARE(formatProxyList(list.table), formatProxyList(plain));
    }

    void woven_data()
    {
        QTest::addColumn<QList<qsizetype>>("rows"); // of the table read, as written
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("all") << QList<qsizetype>{
            0, 1, 2} << QByteArray("# head\r\na\t1\t\t\t\t\r\n# mid\r\n\r\nb\t2\t\t\t\t\r\nc\t3\t\t\t\t\r\n# end\r\n");
        // A row left out: its interludes go before the next one written.
        QTest::newRow("first dropped") << QList<qsizetype>{
            1, 2} << QByteArray("# head\r\n# mid\r\n\r\nb\t2\t\t\t\t\r\nc\t3\t\t\t\t\r\n# end\r\n");
        QTest::newRow("last two dropped")
            << QList<qsizetype>{0} << QByteArray("# head\r\na\t1\t\t\t\t\r\n# mid\r\n\r\n# end\r\n");
        QTest::newRow("none") << QList<qsizetype>{} << QByteArray("# head\r\n# mid\r\n\r\n# end\r\n");
    }
    void woven()
    {
        QFETCH(QList<qsizetype>, rows);
        QFETCH(QByteArray, expected);
        const QByteArray hosts[] = {"a", "b", "c"};
        ProxyTable written;
        for (const qsizetype row : rows)
            written.appendRow(hosts[row], QByteArray::number(row + 1));
        const std::vector<ListInterlude> interludes{{0, "# head"}, {1, "# mid"}, {1, ""}, {3, "# end"}};
        QCOMPARE(formatProxyListWithInterludes(written, std::vector<qsizetype>(rows.begin(), rows.end()), interludes),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestListInterludes)
#include "tst_listinterludes.moc"
