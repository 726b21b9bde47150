// vandrel-check's lines for pipes: --format csv read back by Python's csv
// module, templates with every field, --only and --max-time on them, and
// --sort time for the list written.

#include "checkprogram.h"
#include "core/list/proxytable.h"
#include "mmdbwriter.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using vandrel::ProxyTable;

namespace {

// The rows of a CSV text as Python's csv module reads them.
QList<QStringList> csvRows(const QByteArray &text)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, io, json, sys\n"
                                 "data = sys.stdin.buffer.read().decode('utf-8')\n"
                                 "print(json.dumps(list(csv.reader(io.StringIO(data, newline='')))))\n")});
    python.write(text);
    python.closeWriteChannel();
    if (!python.waitForFinished(20'000) || python.exitCode() != 0)
        qWarning("python3: %s", python.readAllStandardError().constData());
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields += field.toString();
        rows += fields;
    }
    return rows;
}

} // namespace

class TestCheckFormats : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProxyScene> scene_;

    QStringList arguments() const
    {
        return CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
            << QStringLiteral("--timeout") << QStringLiteral("2") << QStringLiteral("--geoip")
            << QStringLiteral("none");
    }

private Q_SLOTS:
    void initTestCase()
    {
        scene_ = std::make_unique<ProxyScene>();
        QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
    }

    void csv()
    {
        // A working proxy, one with a password (never printed), one whose
        // host needs quoting, as the list holds them.
        const QByteArray refused = QByteArray::number(scene_->refusedPort);
        const QString list = writeTestFile(QStringLiteral("csv.txt"),
                                           "127.0.0.1\t" + scene_->proxyPort() + "\r\nsocks5://bob:s3cret@127.0.0.1\t"
                                               + refused + "\r\nbad,\"host\t" + refused + "\r\n");
        const CheckOutcome outcome = CheckProgram::run(
            arguments() << QStringLiteral("--format") << QStringLiteral("csv") << QStringLiteral("-j")
                        << QStringLiteral("1") << QStringLiteral("--save") << QStringLiteral("none") << list);
        QVERIFY2(outcome.exitCode == 0, outcome.describe());
        QVERIFY2(!outcome.out.contains("s3cret"), outcome.out);
        QVERIFY2(outcome.out.endsWith("\r\n"), outcome.out);
        const QList<QStringList> rows = csvRows(outcome.out);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(
            rows[0],
            (QStringList{QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("kind"), QStringLiteral("ip"),
                         QStringLiteral("exit_ip"), QStringLiteral("verdict"), QStringLiteral("level"),
                         QStringLiteral("ms"), QStringLiteral("status"), QStringLiteral("failure"),
                         QStringLiteral("country"), QStringLiteral("asn"), QStringLiteral("org")}));
        QMap<QString, QStringList> byHost;
        for (const QStringList &row : rows.mid(1)) {
            QCOMPARE(row.size(), 13);
            byHost.insert(row[0], row);
        }
        const QStringList working = byHost.value(QStringLiteral("127.0.0.1"));
        QCOMPARE(working.mid(1, 7).join(u'|'),
                 // The exit address is the one tinyproxy connects from.
                 QStringLiteral("%1|http|127.0.0.1|%2|anonymous|anonymous|")
                         .arg(QString::fromLatin1(scene_->proxyPort()), TinyProxyProcess::outgoingAddress())
                     + working[7]);
        QVERIFY(working[7].toInt() > 0);
        QCOMPARE(working[8], QStringLiteral("200"));
        QCOMPARE(working[9], QString());
        const QStringList withPassword = byHost.value(QStringLiteral("socks5://bob:***@127.0.0.1"));
        QCOMPARE(withPassword.value(2), QStringLiteral("socks5"));
        QVERIFY(!withPassword.value(9).isEmpty());
        // Quoted as RFC 4180 quotes, and read back whole.
        const QStringList quotedHost = byHost.value(QStringLiteral("bad,\"host"));
        QCOMPARE(quotedHost.value(9), QStringLiteral("bad-entry"));
        QVERIFY2(outcome.out.contains("\"bad,\"\"host\""), outcome.out);
    }

    void templates()
    {
        const QString country = writeTestFile(QStringLiteral("formats.mmdb"), {});
        MmdbWriter writer("GeoLite2-Country");
        QVERIFY(writer.insert(QStringLiteral("127.0.0.0/8"),
                              MmdbWriter::countryData(QStringLiteral("SE"), QStringLiteral("Sweden"))));
        QVERIFY(writer.write(country));
        const QByteArray refused = QByteArray::number(scene_->refusedPort);
        const QString list = writeTestFile(QStringLiteral("template.txt"),
                                           "http://bob:pw@127.0.0.1\t" + scene_->proxyPort() + "\r\nsocks5://[::1]\t"
                                               + refused + "\r\n");
        QStringList args = CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase);
        args << QStringLiteral("--geoip") << country << QStringLiteral("-j") << QStringLiteral("1")
             << QStringLiteral("--save") << QStringLiteral("none") << QStringLiteral("--format")
             << QStringLiteral("{kind}://{host}:{port} ip={ip} exit={exit_ip} {level} {ms} ms {country} {{x}}") << list;
        // tinyproxy takes no credentials here: the probe of the first gets
        // through all the same.
        const CheckOutcome outcome = CheckProgram::run(args);
        QVERIFY2(outcome.exitCode == 0, outcome.describe());
        QList<QByteArray> lines = outcome.out.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), 2);
        std::sort(lines.begin(), lines.end());
        // No credentials in {host}; IPv6 in brackets; every field filled in.
        static const QRegularExpression working(
            QStringLiteral("^http://127\\.0\\.0\\.1:%1 ip=127\\.0\\.0\\.1 exit=%2 anonymous [0-9]+ ms SE \\{x\\}$")
                .arg(QString::fromLatin1(scene_->proxyPort()),
                     QRegularExpression::escape(TinyProxyProcess::outgoingAddress())));
        QVERIFY2(working.match(QString::fromLatin1(lines[0])).hasMatch(), lines[0]);
        QVERIFY2(lines[1].startsWith("socks5://[::1]:" + refused + " ip= exit=  "), lines[1]);
        QVERIFY2(lines[1].endsWith(" ms  {x}"), lines[1]);
    }

    // --only and --max-time choose the lines as they choose the entries.
    void onlyAndMaxTime_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("lines");
        QTest::newRow("all") << QStringList{} << 2;
        QTest::newRow("working") << QStringList{QStringLiteral("--only"), QStringLiteral("working")} << 1;
        QTest::newRow("working, within a minute") << QStringList{QStringLiteral("--only"), QStringLiteral("working"),
                                                                 QStringLiteral("--max-time"), QStringLiteral("60000")}
                                                  << 1;
        // The judge answers 5 ms late (below): no probe takes under a
        // millisecond then, however fast the machine and the proxy.
        QTest::newRow("working, under 1 ms") << QStringList{QStringLiteral("--only"), QStringLiteral("working"),
                                                            QStringLiteral("--max-time"), QStringLiteral("1")}
                                             << 0;
    }
    void onlyAndMaxTime()
    {
        QFETCH(QStringList, options);
        QFETCH(int, lines);
        scene_->judge.setReplyDelay(5);
        const auto undelayed = qScopeGuard([this] { scene_->judge.setReplyDelay(0); });
        const QString list = writeTestFile(QStringLiteral("only.txt"),
                                           "127.0.0.1\t" + scene_->proxyPort() + "\r\n127.0.0.1\t"
                                               + QByteArray::number(scene_->refusedPort) + "\r\n");
        const QString output = writeTestFile(QStringLiteral("only-out.txt"), {});
        const CheckOutcome outcome =
            CheckProgram::run(arguments() << options << QStringLiteral("--format") << QStringLiteral("{host}:{port}")
                                          << QStringLiteral("-o") << output << list);
        QVERIFY2(outcome.exitCode == 0, outcome.describe());
        QCOMPARE(outcome.out.count('\n'), lines);
        QCOMPARE(readTestFile(output).count('\n'), qsizetype(options.isEmpty() ? 2 : lines));
    }

    void sortByTime()
    {
        // The working proxy twice, around entries that do not work.
        const QByteArray working = "127.0.0.1\t" + scene_->proxyPort() + "\r\n";
        const QByteArray entries = "127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n" + working
            + "127.0.0.1\t" + ProxyScene::portOf(scene_->notFound) + "\r\n" + working;
        const QString list = writeTestFile(QStringLiteral("sorted.txt"), entries);
        const CheckOutcome outcome =
            CheckProgram::run(arguments() << QStringLiteral("--sort") << QStringLiteral("time") << list);
        QVERIFY2(outcome.exitCode == 0, outcome.describe());
        QList<QByteArray> rows = readTestFile(list).split('\n');
        rows.removeAll(QByteArray());
        QCOMPARE(rows.size(), 4);
        QList<int> times;
        for (int i = 0; i < 2; ++i) {
            const QList<QByteArray> cells = rows[i].split('\t');
            QCOMPARE(cells.value(1), scene_->proxyPort());
            QCOMPARE(cells.value(ProxyTable::Verdict), QByteArray("anonymous"));
            times += cells.value(ProxyTable::Time).toInt();
        }
        QVERIFY(times[0] <= times[1]);
        // The others after them, in the list's order.
        QVERIFY2(rows[2].startsWith("127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + '\t'), rows[2]);
        QVERIFY2(rows[3].startsWith("127.0.0.1\t" + ProxyScene::portOf(scene_->notFound) + '\t'), rows[3]);
    }

    // A list as published, its comments and blank lines where they were,
    // its entries in the list format with their results; and so again on
    // the next run over the file written.
    void looseListKeepsItsComments()
    {
        const QByteArray refused = QByteArray::number(scene_->refusedPort);
        const QString list = writeTestFile(QStringLiteral("commented.txt"),
                                           "# proxies of the week\n\n127.0.0.1:" + scene_->proxyPort()
                                               + "\n# SOCKS\n   \nsocks5://127.0.0.1:" + refused + "\n# end\n");
        for (int run = 0; run < 2; ++run) {
            const CheckOutcome outcome =
                CheckProgram::run(arguments() << QStringLiteral("-j") << QStringLiteral("1") << list);
            QVERIFY2(outcome.exitCode == 0, outcome.describe());
            const QList<QByteArray> lines = readTestFile(list).split('\n');
            QCOMPARE(lines.size(), 8);
            QCOMPARE(lines[0], QByteArray("# proxies of the week\r"));
            QCOMPARE(lines[1], QByteArray("\r"));
            QVERIFY2(lines[2].startsWith("127.0.0.1\t" + scene_->proxyPort() + "\t127.0.0.1\tanonymous\t"), lines[2]);
            QCOMPARE(lines[3], QByteArray("# SOCKS\r"));
            QCOMPARE(lines[4], QByteArray("   \r"));
            QVERIFY2(lines[5].startsWith("socks5://127.0.0.1\t" + refused + "\t\t\t"), lines[5]);
            QCOMPARE(lines[6], QByteArray("# end\r"));
            QCOMPARE(lines[7], QByteArray());
        }
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown field") << QStringList{QStringLiteral("--format"), QStringLiteral("{hots}")}
                                       << QByteArray("--format must be csv or a template: no field {hots}");
        QTest::newRow("open brace") << QStringList{QStringLiteral("--format"), QStringLiteral("{host")}
                                    << QByteArray("--format must be csv or a template: a \"{\" without its \"}\"");
        QTest::newRow("with --json") << QStringList{QStringLiteral("--format"), QStringLiteral("csv"),
                                                    QStringLiteral("--json"), QStringLiteral("-o"),
                                                    QStringLiteral("out.txt")}
                                     << QByteArray("--json and --format both print a line for every probe");
        QTest::newRow("sort") << QStringList{QStringLiteral("--sort"), QStringLiteral("speed")}
                              << QByteArray("--sort must be time, not \"speed\"");
        QTest::newRow("max-time") << QStringList{QStringLiteral("--max-time"), QStringLiteral("0")}
                                  << QByteArray("--max-time must be a whole number from 1 to 180000");
    }
    void usageErrors()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, message);
        const CheckOutcome outcome = CheckProgram::run(arguments() << options << QStringLiteral("list.txt"));
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.errorLines().value(0).startsWith("vandrel-check: " + message), outcome.err);
    }
};

QTEST_GUILESS_MAIN(TestCheckFormats)
#include "tst_cli_formats.moc"
