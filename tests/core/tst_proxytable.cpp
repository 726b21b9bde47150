#include "core/list/listfile.h"
#include "core/list/proxytable.h"

#include <QTest>

#include <map>
#include <vector>

using namespace vandrel;

class TestProxyTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blankHasOneEmptyRow();
    void resultsBelongToTheirRow();
    void changingHostKeepsPortAndResults();
    void rowsOfABufferStayInside();
    void hostsAndPortsHoldNoLineBytes();
    void extraFieldsFollowTheirRow();
    void resultCellsAsWritten_data();
    void resultCellsAsWritten();
    void manyChangesKeepEveryCellAndLittleMore();
};

void TestProxyTable::blankHasOneEmptyRow()
{
    const ProxyTable table = ProxyTable::blank();
    QCOMPARE(table.rowCount(), 1);
    for (int c = 0; c < ProxyTable::ColumnCount; ++c)
        QVERIFY(table.cell(0, c).isEmpty());
    QCOMPARE(formatProxyList(table), QByteArray("\t\t\t\t\t\r\n"));
}

void TestProxyTable::resultsBelongToTheirRow()
{
    ProxyTable table = parseProxyList("a\t1\r\nb\t2\r\nc\t3\r\n");
    table.setCell(1, ProxyTable::Time, "0");
    table.setCell(1, ProxyTable::Time, "12");
    table.setCell(2, ProxyTable::IP, "10.0.0.3");
    table.setCell(0, ProxyTable::Verdict, {}); // clearing an empty cell adds nothing
    QCOMPARE(formatProxyList(table), QByteArray("a\t1\t\t\t\t\r\nb\t2\t\t\t12\t\r\nc\t3\t10.0.0.3\t\t\t\r\n"));

    // Rows appended after the first result still start empty.
    table.appendRow("d", "4");
    QVERIFY(table.cell(3, ProxyTable::IP).isEmpty());
    table.setCell(3, ProxyTable::Verdict, "anonymous");
    QCOMPARE(table.cell(3, ProxyTable::Verdict), QByteArrayView("anonymous"));
    QCOMPARE(table.cell(2, ProxyTable::IP), QByteArrayView("10.0.0.3"));
}

void TestProxyTable::changingHostKeepsPortAndResults()
{
    ProxyTable table = parseProxyList("a\t1\r\nb\t2\r\n");
    table.setCell(0, ProxyTable::Verdict, "anonymous");
    table.setCell(0, ProxyTable::Host, "longer.host");
    table.setCell(1, ProxyTable::Port, "8080");
    QCOMPARE(formatProxyList(table), QByteArray("longer.host\t1\t\tanonymous\t\t\r\nb\t8080\t\t\t\t\r\n"));
}

void TestProxyTable::rowsOfABufferStayInside()
{
    ProxyTable table;
    table.appendStoredRow({0, 2, 2, 0, 0});
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, table.appendStoredRow({-1, 1, 1, 0, 0}));
    table.adoptStorage("ab\t12");
    QCOMPARE(table.cell(0, ProxyTable::Port), QByteArrayView("12"));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, table.cell(1, ProxyTable::Host));
    QCOMPARE(table.rowCount(), 1);

    ProxyTable tooShort;
    tooShort.appendStoredRow({0, 2, 3, 0, 0});
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, tooShort.adoptStorage("ab\t12"));
    ProxyTable extraOutside;
    extraOutside.appendStoredRow({0, 1, 1, 6, 3});
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, extraOutside.adoptStorage("a\t1\tnote"));
}

void TestProxyTable::hostsAndPortsHoldNoLineBytes()
{
    // A TAB or a line break in a cell would make two fields or two lines of
    // one row at the next save.
    ProxyTable table = ProxyTable::blank();
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, table.setCell(0, ProxyTable::Host, "a\tb"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, table.setCell(0, ProxyTable::Port, "1\r\n"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, table.appendRow("a\nb", "1"));
    QCOMPARE(table.rowCount(), 1);
    QCOMPARE(formatProxyList(table), QByteArray("\t\t\t\t\t\r\n"));
}

void TestProxyTable::extraFieldsFollowTheirRow()
{
    ProxyTable table;
    table.appendRow("a", "1", "note\t");
    table.appendRow("b", "2");
    table.appendRow("c", "3", "x\ty");
    table.setCell(2, ProxyTable::Host, "longer.host");
    table.setCell(0, ProxyTable::Time, "7");
    QCOMPARE(table.extraFields(0), QByteArrayView("note\t"));
    QVERIFY(table.extraFields(1).isEmpty());
    QCOMPARE(formatProxyList(table),
             QByteArray("a\t1\t\t\t7\tnote\t\r\nb\t2\t\t\t\t\r\nlonger.host\t3\t\t\t\tx\ty\r\n"));
}

namespace {

// One change of a result cell: row, column, text. A text "=R.C" copies the
// cell at row R, column C of the same table, as a view into it.
struct CellChange
{
    qsizetype row;
    int column;
    QByteArray text;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<CellChange>)

void TestProxyTable::resultCellsAsWritten_data()
{
    QTest::addColumn<std::vector<CellChange>>("changes");
    using C = CellChange;
    constexpr int IP = ProxyTable::IP;
    constexpr int V = ProxyTable::Verdict;
    constexpr int T = ProxyTable::Time;
    QTest::newRow("one cell") << std::vector<C>{{1, T, "0"}};
    QTest::newRow("all three, in any order") << std::vector<C>{{0, V, "anonymous"}, {0, T, "12"}, {0, IP, "10.0.0.1"}};
    QTest::newRow("growing in place of shorter")
        << std::vector<C>{{0, T, "9"}, {1, T, "9"}, {0, T, "10"}, {0, T, "100"}, {1, IP, "::1"}};
    QTest::newRow("rewritten at the same length") << std::vector<C>{
        {0, T, "10"}, {0, IP, "1.1.1.1"}, {0, T, "11"}, {1, T, "99"}, {0, T, "=1.4"}, {0, IP, "2.2.2.2"}, {0, V, {}}};
    QTest::newRow("shrinking") << std::vector<C>{
        {2, IP, "192.168.100.200"}, {2, V, "transparent"}, {2, IP, "1.2.3.4"}, {2, V, "x"}};
    QTest::newRow("cleared, then written again")
        << std::vector<C>{{0, IP, "1.1.1.1"}, {0, IP, {}}, {0, T, "5"}, {0, T, {}}, {0, V, "high"}};
    QTest::newRow("every cell cleared") << std::vector<C>{{1, IP, "a"}, {1, V, "b"}, {1, IP, {}}, {1, V, {}}};
    QTest::newRow("copied from a cell of its own row")
        << std::vector<C>{{0, IP, "10.0.0.1"}, {0, V, "=0.2"}, {0, T, "=0.2"}, {0, IP, "=0.3"}};
    QTest::newRow("copied from another row")
        << std::vector<C>{{0, V, "anonymous"}, {1, V, "=0.3"}, {2, T, "=1.3"}, {0, V, {}}};
    QTest::newRow("long cells") << std::vector<C>{
        {1, V, QByteArray(300, 'v')}, {1, T, QByteArray(70000, '7')}, {1, V, "short"}, {2, IP, QByteArray(5000, 'i')}};
}

void TestProxyTable::resultCellsAsWritten()
{
    QFETCH(std::vector<CellChange>, changes);
    ProxyTable table = parseProxyList("a\t1\r\nb\t2\tnote\r\nc\t3\r\n");
    // What each cell must hold, kept the plain way.
    std::map<std::pair<qsizetype, int>, QByteArray> expected;
    for (const CellChange &change : changes) {
        QByteArrayView text = change.text;
        if (change.text.startsWith('=')) {
            const QList<QByteArray> at = change.text.mid(1).split('.');
            text = table.cell(at[0].toLongLong(), at[1].toInt());
        }
        expected[{change.row, change.column}] = text.toByteArray();
        table.setCell(change.row, change.column, text);
    }
    QByteArray file;
    for (qsizetype row = 0; row < table.rowCount(); ++row) {
        bool any = false;
        for (int column = ProxyTable::IP; column < ProxyTable::ColumnCount; ++column) {
            const QByteArray want = expected[{row, column}];
            QCOMPARE(table.cell(row, column), QByteArrayView(want));
            any = any || !want.isEmpty();
        }
        QCOMPARE(table.hasResults(row), any);
        const QList<QByteArray> fields{table.cell(row, ProxyTable::Host).toByteArray(),
                                       table.cell(row, ProxyTable::Port).toByteArray(),
                                       expected[{row, ProxyTable::IP}],
                                       expected[{row, ProxyTable::Verdict}],
                                       expected[{row, ProxyTable::Time}],
                                       table.extraFields(row).toByteArray()};
        file += fields.join('\t') + "\r\n";
    }
    QCOMPARE(formatProxyList(table), file);
}

// A run that counts the Time cells up rewrites them without end: every cell
// stays right, and the table does not keep what it wrote before.
void TestProxyTable::manyChangesKeepEveryCellAndLittleMore()
{
    constexpr qsizetype Rows = 2000;
    const auto rowsOnly = [] {
        ProxyTable table;
        for (qsizetype row = 0; row < Rows; ++row)
            table.appendRow("10.0.0.1", QByteArray::number(row + 1));
        return table;
    };
    ProxyTable table = rowsOnly();
    std::vector<QByteArray> times(static_cast<size_t>(Rows));
    std::vector<QByteArray> ips(static_cast<size_t>(Rows));
    for (int tick = 0; tick <= 1200; tick += 7) {
        for (qsizetype row = tick % 3; row < Rows; row += 3) {
            times[size_t(row)] = QByteArray::number(tick);
            table.setCell(row, ProxyTable::Time, times[size_t(row)]);
            // Cells that shrink and grow again, as a row tried again does.
            ips[size_t(row)] = tick % 2 == 0 ? QByteArray("192.0.2.77") : QByteArray();
            table.setCell(row, ProxyTable::IP, ips[size_t(row)]);
        }
    }
    for (qsizetype row = 0; row < Rows; ++row) {
        QCOMPARE(table.cell(row, ProxyTable::Port), QByteArrayView(QByteArray::number(row + 1)));
        QCOMPARE(table.cell(row, ProxyTable::Time), QByteArrayView(times[size_t(row)]));
        QCOMPARE(table.cell(row, ProxyTable::IP), QByteArrayView(ips[size_t(row)]));
        QVERIFY(table.cell(row, ProxyTable::Verdict).isEmpty());
    }
    // 16 bytes of index a row, its cells, and unused bytes of at most as
    // much again, or the 64 KiB not worth a compaction.
    const qsizetype more = table.memoryUsed() - rowsOnly().memoryUsed();
    QVERIFY2(more < Rows * (16 + 2 * 16) + 2 * 65536, qPrintable(QString::number(more)));
}

QTEST_APPLESS_MAIN(TestProxyTable)
#include "tst_proxytable.moc"
