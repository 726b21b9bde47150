/*
 * Table tests for three functions that work on their arguments alone: ExtractField() takes a field
 * out of a TAB separated line, IsInteger() and toInteger() judge and read a number, and
 * progressText() words the progress of a run. Each _data function lists inputs with the expected
 * result, and the slot of the same name makes the call for one row at a time. No row depends on
 * another, so new cases can go anywhere in a table.
 */
#include "core/check/progress.h"
#include "core/list/fields.h"

#include <QTest>

using namespace vandrel;

class TestFields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extractField_data();
    void extractField();
    void toInteger_data();
    void toInteger();
    void progressText_data();
    void progressText();
};

// Fields are counted from 1. A field that is empty and one that does not exist both give an empty
// result, so a caller cannot tell them apart.
void TestFields::extractField_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("field");

    QTest::newRow("single field, first") << QByteArray("a") << 1 << QByteArray("a");
    QTest::newRow("single field, second is empty") << QByteArray("a") << 2 << QByteArray();
    QTest::newRow("two fields, second") << QByteArray("a\tb") << 2 << QByteArray("b");
    QTest::newRow("two fields, third") << QByteArray("a\tb") << 3 << QByteArray();
    // Two TABs in a row are two separators and are not merged: in "a\t\tb" field 2 is empty and
    // "b" is field 3.
    QTest::newRow("empty field between tabs") << QByteArray("a\t\tb") << 2 << QByteArray();
    QTest::newRow("field after an empty one") << QByteArray("a\t\tb") << 3 << QByteArray("b");
    QTest::newRow("empty line") << QByteArray() << 1 << QByteArray();
    QTest::newRow("leading tab gives an empty first field") << QByteArray("\t80") << 1 << QByteArray();
    QTest::newRow("leading tab, port second") << QByteArray("\t80") << 2 << QByteArray("80");
    // A trailing TAB leaves nothing to take as a further field.
    QTest::newRow("trailing tab, field after it") << QByteArray("a\t") << 2 << QByteArray();
    // A written line ends in a TAB after its fifth field, so time is still field 5 and field 6 is
    // empty.
    QTest::newRow("written line, port") << QByteArray("h\t80\t1.2.3.4\tanonymous\t37\t") << 2 << QByteArray("80");
    QTest::newRow("written line, time") << QByteArray("h\t80\t1.2.3.4\tanonymous\t37\t") << 5 << QByteArray("37");
    QTest::newRow("written line, past the end") << QByteArray("h\t80\t\t\t\t") << 6 << QByteArray();
    QTest::newRow("blanks are kept") << QByteArray(" h \t 80 ") << 2 << QByteArray(" 80 ");
    QTest::newRow("8-bit bytes are kept") << QByteArray("h\xe9\xff\t1") << 1 << QByteArray("h\xe9\xff");
}

void TestFields::extractField()
{
    QFETCH(QByteArray, line);
    QFETCH(int, n);
    QFETCH(QByteArray, field);
    QCOMPARE(ExtractField(line, n).toByteArray(), field);
}

// A valid number is leading blanks, one optional sign, an optional hexadecimal prefix ($, x or 0x
// in either case) and then digits up to the end of the text. The value 0 in the invalid rows is a
// filler that is not compared.
void TestFields::toInteger_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << QByteArray("80") << true << 80;
    QTest::newRow("zero") << QByteArray("0") << true << 0;
    QTest::newRow("negative") << QByteArray("-1") << true << -1;
    QTest::newRow("plus sign") << QByteArray("+8080") << true << 8080;
    QTest::newRow("leading blanks") << QByteArray("   80") << true << 80;
    QTest::newRow("leading zeros") << QByteArray("0080") << true << 80;
    // The digits after the prefix are read in base 16: $32 is 3 * 16 + 2 = 50.
    QTest::newRow("dollar hex") << QByteArray("$32") << true << 50;
    QTest::newRow("x hex") << QByteArray("x1F") << true << 31;
    QTest::newRow("X hex") << QByteArray("XfF") << true << 255;
    QTest::newRow("0x hex") << QByteArray("0x50") << true << 80;
    QTest::newRow("0X hex") << QByteArray("0X50") << true << 80;
    QTest::newRow("negative hex") << QByteArray("-$10") << true << -16;
    QTest::newRow("blanks, sign, hex") << QByteArray("  -0x10") << true << -16;
    QTest::newRow("largest") << QByteArray("2147483647") << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal.
    QTest::newRow("smallest") << QByteArray("-2147483648") << true << int(-2147483647 - 1);
    // Hexadecimal digits fill the 32 bits as a pattern, so the top bit makes the number negative.
    // Decimal input is held to the signed range instead: 2147483648 is refused below, while
    // $80000000 is accepted.
    QTest::newRow("hex uses all 32 bits") << QByteArray("$FFFFFFFF") << true << -1;
    QTest::newRow("hex top bit") << QByteArray("$80000000") << true << int(-2147483647 - 1);

    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("only blanks") << QByteArray("   ") << false << 0;
    QTest::newRow("only a sign") << QByteArray("-") << false << 0;
    QTest::newRow("only a prefix") << QByteArray("$") << false << 0;
    QTest::newRow("only 0x") << QByteArray("0x") << false << 0;
    QTest::newRow("letter after digits") << QByteArray("80a") << false << 0;
    // Blanks are allowed in front but not behind, so a caller whose field may end in one has to
    // trim it first.
    QTest::newRow("trailing blank") << QByteArray("80 ") << false << 0;
    QTest::newRow("blank after the sign") << QByteArray("- 80") << false << 0;
    QTest::newRow("tab is not a blank") << QByteArray("\t80") << false << 0;
    QTest::newRow("two signs") << QByteArray("--1") << false << 0;
    QTest::newRow("decimal point") << QByteArray("8.0") << false << 0;
    QTest::newRow("hex digit without prefix") << QByteArray("1F") << false << 0;
    QTest::newRow("one past the largest") << QByteArray("2147483648") << false << 0;
    QTest::newRow("one below the smallest") << QByteArray("-2147483649") << false << 0;
    // Needs 33 bits. It has to be refused, not cut down to its low 32 bits, which would give 0.
    QTest::newRow("hex past 32 bits") << QByteArray("$100000000") << false << 0;
    QTest::newRow("many digits") << QByteArray("99999999999999999999999") << false << 0;
    // The length 3 is given because the text would otherwise end at the NUL, leaving a valid "8".
    // The literal is in two pieces so that the second 0 is not taken into the octal escape.
    QTest::newRow("NUL inside") << QByteArray("8\0"
                                              "0",
                                              3)
                                << false << 0;
}

void TestFields::toInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    QCOMPARE(IsInteger(text), valid);
    // The qualification is needed: inside the class the plain name finds the test slot. The same
    // holds for progressText() below.
    const std::optional<qint32> parsed = vandrel::toInteger(text);
    // Both functions have to give the same verdict on every row, so that code which asks
    // IsInteger() first can rely on toInteger() having a value.
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, value);
}

void TestFields::progressText_data()
{
    QTest::addColumn<int>("checked");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");

    // With a total of 0 there is nothing to divide by, and the percentage has to come out as 0.
    QTest::newRow("nothing loaded") << 0 << 0 << QStringLiteral("Checked 0 of 0 it is 0%");
    QTest::newRow("loaded, none checked") << 0 << 3 << QStringLiteral("Checked 0 of 3 it is 0%");
    QTest::newRow("one third") << 1 << 3 << QStringLiteral("Checked 1 of 3 it is 33%");
    // The percentage is cut off, not rounded: 2 * 100 / 3 is 66.67 and is shown as 66.
    QTest::newRow("two thirds truncate") << 2 << 3 << QStringLiteral("Checked 2 of 3 it is 66%");
    QTest::newRow("all") << 3 << 3 << QStringLiteral("Checked 3 of 3 it is 100%");
    QTest::newRow("a quarter") << 1 << 4 << QStringLiteral("Checked 1 of 4 it is 25%");
    // 29 / 100 * 100 is 28.999... in binary floating point.
    QTest::newRow("exact where floating point is not") << 29 << 100 << QStringLiteral("Checked 29 of 100 it is 29%");
    // Cutting off keeps 100% for a finished list: 99999900 / 1000000 is 99.9999 and is shown as
    // 99.
    QTest::newRow("large list") << 999999 << 1000000 << QStringLiteral("Checked 999999 of 1000000 it is 99%");
}

void TestFields::progressText()
{
    QFETCH(int, checked);
    QFETCH(int, total);
    QFETCH(QString, text);
    QCOMPARE(vandrel::progressText(checked, total), text);
}

// Runs without an application object, since nothing tested here needs an event loop.
QTEST_APPLESS_MAIN(TestFields)
#include "tst_fields.moc"
