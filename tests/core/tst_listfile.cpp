#include "core/list/listfile.h"
#include "core/system/filereplace.h"
#include "filefaults.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>

#if defined(Q_OS_UNIX)
#  include <sys/resource.h>
#  include <unistd.h>
#endif

using namespace vandrel;

namespace {

using Rows = QList<QPair<QByteArray, QByteArray>>;

// A byte string from a literal that holds NUL bytes of its own.
template <qsizetype N>
QByteArray bytesOf(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

Rows hostsAndPorts(const ProxyTable &table)
{
    Rows rows;
    for (qsizetype r = 0; r < table.rowCount(); ++r)
        rows.append({table.cell(r, ProxyTable::Host).toByteArray(), table.cell(r, ProxyTable::Port).toByteArray()});
    return rows;
}

bool resultsEmpty(const ProxyTable &table)
{
    for (qsizetype r = 0; r < table.rowCount(); ++r)
        for (int c = ProxyTable::IP; c < ProxyTable::ColumnCount; ++c)
            if (!table.cell(r, c).isEmpty())
                return false;
    return true;
}

// The most memory this process has held so far, 0 where it is not known.
qint64 peakMemory()
{
#if defined(Q_OS_UNIX)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return qint64(usage.ru_maxrss) * (QSysInfo::kernelType() == QStringLiteral("darwin") ? 1 : 1024);
#endif
    return 0;
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestListFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void badPort_data();
    void badPort();
    void readFailures_data();
    void readFailures();
    void readUnreadableFile();
    void readFromDisk();
    void readFileOfUnknownSize();
    void format();
    void furtherFields_data();
    void furtherFields();
    void linesAcrossReadChunks();
    void fileOfZerosIsRefusedAtOnce();
    void longLineIsRefusedEarly_data();
    void longLineIsRefusedEarly();
    void writeReplacesFile();
    void everyHostByteRoundTrips();
    void writeFailureKeepsOldFile();
    void writeFailureNamesFileAndReason();
    void leftoverOfAKilledSaveGoes();
    void symbolicLinkIsFollowed();
};

void TestListFile::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");

    const Rows two = {{"a", "1"}, {"b", "2"}};
    QTest::newRow("host and port") << QByteArray("proxy.example\t80") << Rows{{"proxy.example", "80"}};
    QTest::newRow("CR LF") << QByteArray("a\t1\r\nb\t2\r\n") << two;
    QTest::newRow("lone LF") << QByteArray("a\t1\nb\t2\n") << two;
    QTest::newRow("lone CR") << QByteArray("a\t1\rb\t2\r") << two;
    QTest::newRow("mixed endings") << QByteArray("a\t1\rb\t2\r\nc\t3\nd\t4")
                                   << Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
    QTest::newRow("no final line break") << QByteArray("a\t1\r\nb\t2") << two;
    QTest::newRow("empty file") << QByteArray() << Rows{};
    QTest::newRow("written by the program") << QByteArray("a\t1\t10.0.0.1\tanonymous\t37\t\r\nb\t2\t\t\t\t\r\n") << two;
    QTest::newRow("result fields dropped") << QByteArray("a\t1\tx\ty\r\n") << Rows{{"a", "1"}};
    QTest::newRow("empty host") << QByteArray("\t8080\r\n") << Rows{{"", "8080"}};
    QTest::newRow("ports kept as written")
        << QByteArray("a\t-1\r\nb\t$32\r\nc\t 0x1F\r\n") << Rows{{"a", "-1"}, {"b", "$32"}, {"c", " 0x1F"}};
    QTest::newRow("8-bit host") << QByteArray("pr\xf6xy\xff\t3128\r\n") << Rows{{"pr\xf6xy\xff", "3128"}};
}

void TestListFile::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    const ProxyTable table = parseProxyList(bytes);
    QCOMPARE(hostsAndPorts(table), rows);
    QVERIFY(resultsEmpty(table));
}

void TestListFile::badPort_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("badLine");

    QTest::newRow("line without a TAB") << QByteArray("a\t1\r\nproxy\r\n") << 2;
    QTest::newRow("empty line in the middle") << QByteArray("a\t1\r\n\r\nb\t2\r\n") << 2;
    QTest::newRow("LF CR is two line breaks") << QByteArray("a\t1\n\rb\t2\n") << 2;
    QTest::newRow("empty last line") << QByteArray("a\t1\r\n\r\n") << 2;
    QTest::newRow("letter after the digits") << QByteArray("a\t80x\r\n") << 1;
    QTest::newRow("trailing blank") << QByteArray("a\t80 \r\n") << 1;
    QTest::newRow("empty port") << QByteArray("a\t\t80\r\n") << 1;
    QTest::newRow("port out of range") << QByteArray("a\t1\r\nb\t99999999999\r\n") << 2;
    QTest::newRow("only a line break") << QByteArray("\r\n") << 1;
    // Taking the lines before a NUL would lose the rest at the next save.
    QTest::newRow("NUL after the last line") << bytesOf("a\t1\r\nb\t2\r\n\0garbage\tx\r\n") << 3;
    QTest::newRow("NUL inside a port") << bytesOf("a\t1\r\nb\t2\0"
                                                  "5\r\nc\t3")
                                       << 2;
    QTest::newRow("NUL in a further field") << bytesOf("a\t1\t\t\t\tnote\0\r\n") << 1;
    QTest::newRow("only a NUL") << bytesOf("\0a\t1") << 1;
}

void TestListFile::badPort()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, badLine);
    try {
        parseProxyList(bytes);
        QFAIL("the list was accepted");
    } catch (const ListFileError &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("Line %1:").arg(badLine)), qPrintable(e.message()));
    }
}

void TestListFile::readFailures_data()
{
    QTest::addColumn<QString>("path");
    const QString root = TestEnvironment::instance().path();
    QTest::newRow("missing") << root + QStringLiteral("/no-such-list.txt");
    QTest::newRow("directory") << root;
    QTest::newRow("in a missing directory") << root + QStringLiteral("/nowhere/list.txt");
#if defined(Q_OS_UNIX)
    QTest::newRow("device") << QStringLiteral("/dev/null");
#endif
#if defined(Q_OS_LINUX)
    // A regular file that fails on reading, for every user, root included.
    QTest::newRow("read error") << QStringLiteral("/proc/self/mem");
#endif
}

void TestListFile::readFailures()
{
    QFETCH(QString, path);
    QVERIFY_THROWS_EXCEPTION(ListFileError, readProxyList(path));
}

void TestListFile::readUnreadableFile()
{
    const QString path = writeTestFile(QStringLiteral("unreadable.txt"), "a\t1\r\n");
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    QFile probe(path);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("this user reads files whatever their permissions (root)");
    QVERIFY_THROWS_EXCEPTION(ListFileError, readProxyList(path));
}

void TestListFile::readFromDisk()
{
    const QString path = writeTestFile(QStringLiteral("three.txt"), "a\t1\r\nb\t2\nc\t3\r");
    QCOMPARE(hostsAndPorts(readProxyList(path)), (Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

void TestListFile::readFileOfUnknownSize()
{
#if defined(Q_OS_LINUX)
    // Files under /proc give their size as 0 and still have lines.
    const QFileInfo info(QStringLiteral("/proc/self/cgroup"));
    if (!info.isFile() || info.size() != 0)
        QSKIP("no /proc/self/cgroup of size 0 here");
    try {
        readProxyList(info.filePath());
        QFAIL("the lines of /proc/self/cgroup were taken for proxies");
    } catch (const ListFileError &e) {
        // Its first line is read, and has no port.
        QVERIFY2(e.message().contains(QStringLiteral("Line 1:")), qPrintable(e.message()));
    }
#else
    QSKIP("needs Linux's /proc");
#endif
}

void TestListFile::format()
{
    ProxyTable table;
    table.appendRow("proxy.example", "8080");
    table.appendRow("10.0.0.2", "3128");
    table.setCell(0, ProxyTable::IP, "10.0.0.1");
    table.setCell(0, ProxyTable::Verdict, "anonymous");
    table.setCell(0, ProxyTable::Time, "37");
    QCOMPARE(formatProxyList(table),
             QByteArray("proxy.example\t8080\t10.0.0.1\tanonymous\t37\t\r\n"
                        "10.0.0.2\t3128\t\t\t\t\r\n"));
    QCOMPARE(formatProxyList(ProxyTable()), QByteArray());
}

void TestListFile::furtherFields_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QByteArray>("saved"); // with the time 9 written by a check

    QTest::newRow("seven fields") << QByteArray("a\t1\tip\tanonymous\t3\tnote\tfrom x") << QByteArray("note\tfrom x")
                                  << QByteArray("a\t1\t\t\t9\tnote\tfrom x\r\n");
    QTest::newRow("as the program writes them")
        << QByteArray("a\t1\t\t\t\tnote\t") << QByteArray("note\t") << QByteArray("a\t1\t\t\t9\tnote\t\r\n");
    QTest::newRow("empty sixth field") << QByteArray("a\t1\t\t\t\t\tseventh") << QByteArray("\tseventh")
                                       << QByteArray("a\t1\t\t\t9\t\tseventh\r\n");
    QTest::newRow("8-bit bytes and blanks") << QByteArray("a\t1\t\t\t\t caf\xe9 \xff ") << QByteArray(" caf\xe9 \xff ")
                                            << QByteArray("a\t1\t\t\t9\t caf\xe9 \xff \r\n");
    QTest::newRow("five fields") << QByteArray("a\t1\tip\tanonymous\t3") << QByteArray()
                                 << QByteArray("a\t1\t\t\t9\t\r\n");
    QTest::newRow("five fields and a TAB")
        << QByteArray("a\t1\tip\tanonymous\t3\t") << QByteArray() << QByteArray("a\t1\t\t\t9\t\r\n");
}

void TestListFile::furtherFields()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, saved);
    ProxyTable table = parseProxyList("x\t2\r\n" + line + "\r\ny\t3\tz\r\n");
    QCOMPARE(table.rowCount(), 3);
    QCOMPARE(table.extraFields(1), QByteArrayView(extra));
    QVERIFY(table.extraFields(0).isEmpty());
    QVERIFY(table.extraFields(2).isEmpty());
    QVERIFY(resultsEmpty(table));
    table.setCell(1, ProxyTable::Time, "9");
    QCOMPARE(formatProxyList(table), "x\t2\t\t\t\t\r\n" + saved + "y\t3\t\t\t\t\r\n");
    // Written once, it reads back as the same.
    QCOMPARE(parseProxyList(formatProxyList(table)).extraFields(1), QByteArrayView(extra));
}

void TestListFile::linesAcrossReadChunks()
{
    // Lines of 16 bytes, so that read chunks of any power of two end between
    // the CR and the LF of a line; the last line runs on without a break.
    QByteArray bytes;
    const int lines = 200000;
    for (int i = 0; i < lines; ++i)
        bytes += QByteArray::number(100000 + i) + "\t3128\t\t\t\r\n";
    QCOMPARE(bytes.size(), 16 * lines);
    bytes += "last\t1";
    const QString path = writeTestFile(QStringLiteral("chunks.txt"), bytes);
    const ProxyTable table = readProxyList(path);
    QCOMPARE(table.rowCount(), lines + 1);
    QCOMPARE(table.cell(lines - 1, ProxyTable::Host), QByteArrayView(QByteArray::number(100000 + lines - 1)));
    QCOMPARE(table.cell(lines, ProxyTable::Port), QByteArrayView("1"));
    // The list's own bytes and a small index: well under twice its size.
    QVERIFY2(table.memoryUsed() < bytes.size() * 2, qPrintable(QString::number(table.memoryUsed())));
}

void TestListFile::fileOfZerosIsRefusedAtOnce()
{
    // A disk image picked by mistake: 1 GiB, almost all of it zeros (sparse
    // where the file system can). Only its first chunk is read.
    const QString path = TestEnvironment::instance().path(QStringLiteral("zeros.img"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(qint64(1) << 30));
    }
    const qint64 before = peakMemory();
    try {
        readProxyList(path);
        QFAIL("a file of zeros was taken for a list");
    } catch (const ListFileError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("Line 1: a NUL byte")), qPrintable(e.message()));
    }
    if (before > 0)
        QVERIFY2(peakMemory() - before < (qint64(64) << 20), qPrintable(QString::number(peakMemory() - before)));
    QFile::remove(path);
}

void TestListFile::longLineIsRefusedEarly_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no TAB") << QByteArray("log line") << QStringLiteral("Line 2: the host is too long");
    QTest::newRow("letters in the port") << QByteArray("host\t80 and more")
                                         << QStringLiteral("Line 2: the port \"80 and more");
    QTest::newRow("a port of many digits") << QByteArray("host\t8") << QStringLiteral("Line 2: the port \"8888888");
}

void TestListFile::longLineIsRefusedEarly()
{
    // A valid first line, then one that goes on for 64 MiB: the load fails
    // once the line is plainly bad, long before its end.
    QFETCH(QByteArray, start);
    QFETCH(QString, reason);
    const QString path = TestEnvironment::instance().path(QStringLiteral("long-line.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("a\t1\r\n" + start);
        const QByteArray filler(1 << 20, start.endsWith('8') ? '8' : 'x');
        for (int i = 0; i < 64; ++i)
            QCOMPARE(file.write(filler), filler.size());
    }
    const qint64 before = peakMemory();
    try {
        readProxyList(path);
        QFAIL("the long line was accepted");
    } catch (const ListFileError &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        QVERIFY2(e.message().size() < 200, qPrintable(e.message()));
    }
    if (before > 0)
        QVERIFY2(peakMemory() - before < (qint64(40) << 20), qPrintable(QString::number(peakMemory() - before)));
    QFile::remove(path);
}

void TestListFile::writeReplacesFile()
{
    const QString dir = TestEnvironment::instance().path(QStringLiteral("replace"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/list.txt");
    writeTestFile(QStringLiteral("replace/list.txt"), QByteArray(4096, 'x'));

    ProxyTable table = parseProxyList("a\t1\r\n");
    table.setCell(0, ProxyTable::Time, "5");
    writeProxyList(path, table);
    QCOMPARE(readTestFile(path), QByteArray("a\t1\t\t\t5\t\r\n"));
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("list.txt")});

    // A table with no rows leaves an empty file.
    writeProxyList(path, ProxyTable());
    QCOMPARE(readTestFile(path), QByteArray());
}

void TestListFile::everyHostByteRoundTrips()
{
    // Every byte a host can hold: all but the TAB, the line ends and NUL.
    QByteArray host;
    for (int b = 1; b < 256; ++b)
        if (b != '\t' && b != '\r' && b != '\n')
            host.append(char(b));
    ProxyTable table;
    table.appendRow(host, "80");
    table.appendRow(host.right(7), "-1");
    table.setCell(1, ProxyTable::Verdict, "non-anonymous");

    const QString path = TestEnvironment::instance().path(QStringLiteral("roundtrip.txt"));
    writeProxyList(path, table);
    const ProxyTable back = readProxyList(path);
    QCOMPARE(hostsAndPorts(back), (Rows{{host, "80"}, {host.right(7), "-1"}}));
    QVERIFY(resultsEmpty(back));
}

void TestListFile::writeFailureKeepsOldFile()
{
    const QString dir = TestEnvironment::instance().path(QStringLiteral("fullDisk"));
    QVERIFY(QDir().mkpath(dir));
    const QByteArray old = "old\t1\t1.1.1.1\tanonymous\t3\t\r\n";
    const QString path = writeTestFile(QStringLiteral("fullDisk/list.txt"), old);

    ProxyTable big;
    for (int i = 0; i < 20000; ++i)
        big.appendRow(QByteArray::number(i) + ".proxy.example", "8080");

    {
        // The disk "fills" after 64 KiB, halfway through the new text.
        FileSizeLimit limit(64 * 1024);
        if (!limit.supported())
            QSKIP("no file size limit on this platform");
        try {
            writeProxyList(path, big);
            QFAIL("the save reported success");
        } catch (const ListFileError &e) {
            // The system's own words for it, not "Unknown error".
            QVERIFY2(e.message().endsWith(QStringLiteral("\": ") + qt_error_string(EFBIG)), qPrintable(e.message()));
        }
    }
    QCOMPARE(readTestFile(path), old);
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("list.txt")});

    // With room again the same save goes through.
    writeProxyList(path, big);
    QCOMPARE(readProxyList(path).rowCount(), 20000);
}

void TestListFile::writeFailureNamesFileAndReason()
{
    const QString path = TestEnvironment::instance().path(QStringLiteral("missing-dir/list.txt"));
    try {
        writeProxyList(path, parseProxyList("a\t1"));
        QFAIL("the save reported success");
    } catch (const ListFileError &e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
        // The reason follows the name.
        QVERIFY2(e.message().section(QStringLiteral("\": "), 1).size() > 3, qPrintable(e.message()));
    }
    QVERIFY(!QFile::exists(path));
}

void TestListFile::leftoverOfAKilledSaveGoes()
{
    // What a save killed half-way leaves: its temporary file, of a name that
    // shows whose it is. The next save removes it and leaves none of its own.
    const QString dir = TestEnvironment::instance().path(QStringLiteral("leftover"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/list.txt");
    writeTestFile(QStringLiteral("leftover/list.txt"), "a\t1\r\n");
    writeTestFile(QStringLiteral("leftover/.list.txt.00000000deadbeef.vandrel-tmp"), "half a li");
    QCOMPARE(replacementPattern(path), dir + QStringLiteral("/.list.txt.*.vandrel-tmp"));

    writeProxyList(path, parseProxyList("b\t2\r\n"));
    QCOMPARE(readTestFile(path), QByteArray("b\t2\t\t\t\t\r\n"));
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("list.txt")});
}

void TestListFile::symbolicLinkIsFollowed()
{
#if defined(Q_OS_UNIX)
    const QString dir = TestEnvironment::instance().path(QStringLiteral("linked"));
    QVERIFY(QDir().mkpath(dir));
    const QString real = writeTestFile(QStringLiteral("linked/real.txt"), "a\t1\r\n");
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(real, mode));
    const QString link = dir + QStringLiteral("/link.txt");
    QVERIFY(QFile::link(real, link));

    writeProxyList(link, parseProxyList("b\t2\r\n"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readTestFile(real), QByteArray("b\t2\t\t\t\t\r\n"));
    // It keeps its permissions (owner and others; the user bits mirror one of them).
    QCOMPARE(QFile::permissions(real) & 0xF00F, mode);
    QCOMPARE(filesIn(dir), (QStringList{QStringLiteral("link.txt"), QStringLiteral("real.txt")}));
#else
    QSKIP("symbolic links are a POSIX matter");
#endif
}

QTEST_APPLESS_MAIN(TestListFile)
#include "tst_listfile.moc"
