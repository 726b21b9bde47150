#include "core/list/listfile.h"
#include "core/list/proxytable.h"

#include <QTest>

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

QTEST_APPLESS_MAIN(TestProxyTable)
#include "tst_proxytable.moc"
