// vandrel-check with a history: a run into SQLite and into a real
// PostgreSQL server read back row by row, two shards into one database at
// once, a locked or unreachable database, the report and the pool over
// known probes, and the exit's country from a GeoIP database built here.

#include "checkprogram.h"
#include "history/historydatabase.h"
#include "history/historytarget.h"
#include "historydatabases.h"
#include "mmdbwriter.h"
#include "proxyscene.h"
#include "refusingtrigger.h"
#include "testenvironment.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vandrel::history;

namespace {

QList<QJsonObject> jsonObjects(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n'))
        if (!line.isEmpty())
            objects += QJsonDocument::fromJson(line).object();
    return objects;
}

struct Row
{
    QByteArray host;
    QString port, kind, address, verdict, level, failure, judge, country, org;
    qint64 ms = -1;
    qint64 asn = -1;
};

// Every probe of the history, in the order written.
QList<Row> historyRows(const QString &name)
{
    QList<Row> rows;
    HistoryDatabase db(historyTarget(name));
    QSqlQuery query(db.connection());
    if (!query.exec(QStringLiteral("SELECT host, port, kind, address, verdict, level, failure, judge, ms, country, "
                                   "asn, org FROM probes ORDER BY id")))
        qWarning("%s", qPrintable(query.lastError().text()));
    while (query.next()) {
        Row row;
        row.host = query.value(0).toByteArray();
        row.port = query.value(1).toString();
        row.kind = query.value(2).toString();
        row.address = query.value(3).toString();
        row.verdict = query.value(4).toString();
        row.level = query.value(5).toString();
        row.failure = query.value(6).toString();
        row.judge = query.value(7).toString();
        row.ms = query.value(8).toLongLong();
        row.country = query.value(9).toString();
        row.asn = query.value(10).isNull() ? -1 : query.value(10).toLongLong();
        row.org = query.value(11).toString();
        rows += row;
    }
    return rows;
}

} // namespace

class TestCheckHistory : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProxyScene> scene_;
    HistoryDatabases histories_{QStringLiteral("cli")};

    QStringList judgeArguments() const
    {
        return CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
            << QStringLiteral("--timeout") << QStringLiteral("0.5") << QStringLiteral("--geoip")
            << QStringLiteral("none");
    }

    static void engines()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

    QByteArray refusedEntries(int count) const
    {
        QByteArray entries;
        for (int i = 0; i < count; ++i)
            entries +=
                "127.0.0." + QByteArray::number(i % 200 + 1) + '\t' + QByteArray::number(scene_->refusedPort) + "\r\n";
        return entries;
    }

private Q_SLOTS:
    void initTestCase()
    {
        scene_ = std::make_unique<ProxyScene>();
        QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
        histories_.start();
    }

    void recordsEveryProbe_data() { engines(); }
    void recordsEveryProbe()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        const QByteArray entries = "127.0.0.1\t" + scene_->proxyPort() + "\r\n" + "socks5://bob:pw@127.0.0.1\t"
            + QByteArray::number(scene_->refusedPort) + "\r\n" + "127.0.0.1\t" + ProxyScene::portOf(scene_->notFound)
            + "\r\n";
        const QString list = writeTestFile(QStringLiteral("recorded.txt"), entries);
        const CheckOutcome outcome = CheckProgram::run(judgeArguments() << QStringLiteral("--history") << name << list);
        QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());

        const QList<Row> rows = historyRows(name);
        QCOMPARE(rows.size(), 3);
        QList<QByteArray> hosts;
        for (const Row &row : rows) {
            hosts += row.host + '\t' + row.port.toLatin1();
            QCOMPARE(row.judge, scene_->judge.url());
        }
        std::sort(hosts.begin(), hosts.end());
        // In the same order, whichever ports the servers were given.
        QList<QByteArray> expected{"127.0.0.1\t" + ProxyScene::portOf(scene_->notFound),
                                   "127.0.0.1\t" + scene_->proxyPort(),
                                   "socks5://bob:pw@127.0.0.1\t" + QByteArray::number(scene_->refusedPort)};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(hosts, expected);
        for (const Row &row : rows) {
            if (row.port == QString::fromLatin1(scene_->proxyPort())) {
                QCOMPARE(row.kind, QStringLiteral("http"));
                QCOMPARE(row.address, QStringLiteral("127.0.0.1"));
                QCOMPARE(row.verdict, QStringLiteral("anonymous"));
                QCOMPARE(row.level, QStringLiteral("anonymous"));
                QCOMPARE(row.failure, QString());
                QVERIFY(row.ms > 0);
            } else if (row.host.startsWith("socks5")) {
                // The entry as written, its password with it.
                QCOMPARE(row.kind, QStringLiteral("socks5"));
                // Refused, unless another test's server took the port.
                QVERIFY(!row.failure.isEmpty());
                QCOMPARE(row.verdict, QString());
                QCOMPARE(row.address, QString());
            } else {
                QCOMPARE(row.address, QStringLiteral("127.0.0.1"));
                QCOMPARE(row.verdict, QString());
                QCOMPARE(row.failure, QString());
            }
        }
        if (engine == QLatin1String("sqlite"))
            QCOMPARE(QFileInfo(name).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                     QFile::ReadOwner | QFile::WriteOwner);
        // The next run adds to it.
        QVERIFY(CheckProgram::run(judgeArguments() << QStringLiteral("--history") << name << list).exitCode == 0);
        QCOMPARE(historyRows(name).size(), 6);
    }

    // Shards of one list on two machines at once, into one new database:
    // both make sure of its tables, each writes its probes, none is lost.
    void twoShardsAtOnce_data() { engines(); }
    void twoShardsAtOnce()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        const QString list = writeTestFile(QStringLiteral("shared.txt"), refusedEntries(3000));
        std::vector<std::unique_ptr<QProcess>> shards;
        for (int k = 0; k < 2; ++k) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(CheckProgram::environment());
            process->start(CheckProgram::path(),
                           judgeArguments()
                               << QStringLiteral("-q") << QStringLiteral("--no-preflight") << QStringLiteral("--shard")
                               << QStringLiteral("%1/2").arg(k) << QStringLiteral("-o") << list + QString::number(k)
                               << QStringLiteral("--history") << name << list);
            shards.push_back(std::move(process));
        }
        // Both to their ends before anything is judged.
        for (const auto &process : shards) {
            QSignalSpy finished(process.get(), &QProcess::finished);
            if (process->state() != QProcess::NotRunning)
                finished.wait(60'000);
        }
        for (const auto &process : shards)
            QVERIFY2(process->state() == QProcess::NotRunning && process->exitCode() == 0,
                     process->readAllStandardError());
        const QList<Row> rows = historyRows(name);
        QCOMPARE(rows.size(), 3000);
        QSet<QByteArray> hosts;
        for (const Row &row : rows)
            hosts.insert(row.host);
        QCOMPARE(hosts.size(), 200);
    }

    // A history another program holds locked: the run stops, says why,
    // saves the list's results and ends with 1.
    void lockedHistory()
    {
        const QString name = histories_.fresh(QStringLiteral("sqlite"));
        const QString list = writeTestFile(QStringLiteral("locked.txt"), refusedEntries(20));
        const QString output = writeTestFile(QStringLiteral("locked-out.txt"), "old\t1\r\n");
        QVERIFY(CheckProgram::run(judgeArguments()
                                  << QStringLiteral("--history") << name << QStringLiteral("-o") << output << list)
                    .exitCode
                == 0);
        writeTestFile(QStringLiteral("locked-out.txt"), "old\t1\r\n");
        QProcess holder;
        holder.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sqlite3, sys\n"
                                     "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                     "db.execute('BEGIN EXCLUSIVE')\n"
                                     "db.execute('DELETE FROM probes')\n"
                                     "print('locked', flush=True)\n"
                                     "sys.stdin.read()\n"),
                      name});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() != QProcess::Running, 10'000);
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("locked\n"));

        QProcessEnvironment env = CheckProgram::environment();
        env.insert(QString::fromLatin1(HistoryDatabase::BusyTimeoutVariable), QStringLiteral("100"));
        const CheckOutcome outcome = CheckProgram::run(
            judgeArguments() << QStringLiteral("--history") << name << QStringLiteral("-o") << output << list, {}, env);
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10'000));
        QVERIFY2(outcome.finished && outcome.exitCode == 1, outcome.describe());
        QVERIFY2(outcome.err.contains("vandrel-check: Can not write the history \"" + QFile::encodeName(name)
                                      + "\": database is locked"),
                 outcome.err);
        // The list's results were saved all the same.
        const QByteArray saved = readTestFile(output);
        QVERIFY2(saved.startsWith("127.0.0.1\t" + QByteArray::number(scene_->refusedPort)), saved);
        // The other program's work is whole: it rolled back nothing of ours.
        QCOMPARE(historyRows(name).size(), 20);
    }

    // A database that refuses a batch well into the run (a trigger; the
    // first batch is due at 2,000 results, long before the run's end): the
    // run ends with 1 and the reason, by the next batch at the latest
    // (PostgreSQL stores a batch while the run goes on), the list's results
    // saved, none of that batch in the history.
    void refusedDuringTheRun_data() { engines(); }
    void refusedDuringTheRun()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        const QString list = writeTestFile(QStringLiteral("refused-%1.txt").arg(engine), refusedEntries(9000));
        const QString output = writeTestFile(QStringLiteral("refused-%1-out.txt").arg(engine), {});
        {
            HistoryDatabase db(historyTarget(name));
            QVERIFY(refuseProbesOf(db.connection(), engine == QLatin1String("postgresql"), "127.0.0.150"));
        }
        const CheckOutcome outcome = CheckProgram::run(judgeArguments() << QStringLiteral("--history") << name
                                                                        << QStringLiteral("-o") << output << list);
        QVERIFY2(outcome.finished && outcome.exitCode == 1, outcome.describe());
        QVERIFY2(outcome.err.contains("vandrel-check: Can not write the history ")
                     && outcome.err.contains("refused by the test"),
                 outcome.err);
        const QByteArray saved = readTestFile(output);
        QVERIFY2(saved.startsWith("127.0.0.1\t" + QByteArray::number(scene_->refusedPort)), saved);
        QCOMPARE(saved.count('\n'), 9000);
        // The run stopped at the batch or the next: the first 2,000 were
        // checked (their time cell is set), the last entries never were.
        qsizetype checked = 0;
        for (const QByteArray &line : saved.split('\n'))
            checked += line.split('\t').value(4).isEmpty() ? 0 : 1;
        QVERIFY2(checked >= 2000 && checked < 9000, QByteArray::number(checked));
        for (const Row &row : historyRows(name))
            QVERIFY(row.host != "127.0.0.150");
    }

    void unreachableHistory_data()
    {
        QTest::addColumn<QString>("history");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("missing folder") << "/nonexistent-folder/h.db"
                                        << QByteArray("Can not create the history \"/nonexistent-folder/h.db\": ");
        QTest::newRow("no server") << "postgresql://bob:secret@127.0.0.1:1/h"
                                   << QByteArray("Can not open the history postgresql://bob@127.0.0.1:1/h: ");
    }
    void unreachableHistory()
    {
        QFETCH(QString, history);
        QFETCH(QByteArray, message);
        const QByteArray entries = "127.0.0.1\t" + scene_->proxyPort() + "\r\n";
        const QString list = writeTestFile(QStringLiteral("unreachable.txt"), entries);
        const CheckOutcome outcome =
            CheckProgram::run(judgeArguments() << QStringLiteral("--history") << history << list);
        QVERIFY2(outcome.finished && outcome.exitCode == 1, outcome.describe());
        QVERIFY2(outcome.err.startsWith("vandrel-check: " + message), outcome.err);
        QVERIFY2(!outcome.err.contains("secret"), outcome.err);
        // Nothing was checked.
        QCOMPARE(readTestFile(list), entries);
    }

    void keepRemovesOldProbes()
    {
        const QString name = histories_.fresh(QStringLiteral("sqlite"));
        {
            HistoryDatabase db(historyTarget(name));
            ProbeRecord old;
            old.checkedAt = QDateTime::currentMSecsSinceEpoch() - 3 * 86'400'000LL;
            old.host = "old.example";
            old.port = "1";
            db.record({old});
        }
        const QString list = writeTestFile(QStringLiteral("keep.txt"), refusedEntries(1));
        const CheckOutcome outcome =
            CheckProgram::run(judgeArguments() << QStringLiteral("--history") << name << QStringLiteral("--keep")
                                               << QStringLiteral("2d") << list);
        QVERIFY2(outcome.exitCode == 0, outcome.describe());
        const QList<Row> rows = historyRows(name);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].host, QByteArray("127.0.0.1"));
    }

    // The report over known probes: shares, medians, the filters; and the
    // pool written from them.
    void reportAndPool_data() { engines(); }
    void reportAndPool()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            HistoryDatabase db(historyTarget(name));
            std::vector<ProbeRecord> probes;
            auto add = [&](const QByteArray &host, qint64 ago, bool works, qint64 ms, const QString &level = {}) {
                ProbeRecord p;
                p.checkedAt = now - ago;
                p.host = host;
                p.port = "8080";
                p.kind = "http";
                p.ms = ms;
                if (works) {
                    p.verdict = "anonymous";
                    p.level = level.isEmpty() ? QByteArray("elite") : level.toUtf8();
                    p.address = "127.0.0.1";
                    p.country = host == "flaky.example" ? "FR" : "DE";
                } else {
                    p.failure = "timeout";
                }
                probes.push_back(p);
            };
            // steady: 9 of 10 working, hourly, last seen 10 minutes ago;
            // times 100..900.
            for (int i = 0; i < 10; ++i)
                add("http://bob:pw@steady.example", 600'000 + (9 - i) * 3'600'000LL, i != 4,
                    i < 4 ? 100 * (i + 1) : 100 * i);
            // flaky: 1 of 4, 3 days ago.
            add("flaky.example", 3 * 86'400'000LL, true, 50, QStringLiteral("anonymous"));
            for (int i = 0; i < 3; ++i)
                add("flaky.example", 86'400'000LL - i, false, 5000);
            // fresh: 2 of 2 within the hour, transparent.
            add("fresh.example", 120'000, true, 300, QStringLiteral("transparent"));
            add("fresh.example", 60'000, true, 500, QStringLiteral("transparent"));
            db.record(probes);
        }
        const CheckOutcome report = CheckProgram::run(
            {QStringLiteral("--report"), QStringLiteral("--history"), name, QStringLiteral("--json")});
        QVERIFY2(report.exitCode == 0, report.describe());
        const QList<QJsonObject> lines = jsonObjects(report.out);
        QCOMPARE(lines.size(), 3);
        // In the order of the entries; passwords never shown.
        QCOMPARE(lines[0].value(QLatin1String("host")).toString(), QStringLiteral("flaky.example"));
        QCOMPARE(lines[1].value(QLatin1String("host")).toString(), QStringLiteral("fresh.example"));
        QCOMPARE(lines[2].value(QLatin1String("host")).toString(), QStringLiteral("http://bob:***@steady.example"));
        QVERIFY2(!report.out.contains("pw@"), report.out);
        const QJsonObject steady = lines[2];
        QCOMPARE(steady.value(QLatin1String("port")).toInt(), 8080);
        QCOMPARE(steady.value(QLatin1String("checks")).toInt(), 10);
        QCOMPARE(steady.value(QLatin1String("working")).toInt(), 9);
        QCOMPARE(steady.value(QLatin1String("share")).toDouble(), 0.9);
        // 100 200 300 400 500 600 700 800 900: the median 500, p90 820.
        QCOMPARE(steady.value(QLatin1String("median_ms")).toInt(), 500);
        QCOMPARE(steady.value(QLatin1String("p90_ms")).toInt(), 820);
        QCOMPARE(steady.value(QLatin1String("level")).toString(), QStringLiteral("elite"));
        QCOMPARE(steady.value(QLatin1String("kind")).toString(), QStringLiteral("http"));
        QCOMPARE(steady.value(QLatin1String("exit_ip")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(steady.value(QLatin1String("country")).toString(), QStringLiteral("DE"));
        const QJsonObject flaky = lines[0];
        QCOMPARE(flaky.value(QLatin1String("share")).toDouble(), 0.25);
        QCOMPARE(flaky.value(QLatin1String("median_ms")).toInt(), 50);
        QVERIFY(flaky.value(QLatin1String("level")).isNull()); // the last probe failed
        // ISO 8601 in UTC to the second, as Qt::ISODate has it.
        QCOMPARE(flaky.value(QLatin1String("last_working")).toString(),
                 QDateTime::fromMSecsSinceEpoch(now - 3 * 86'400'000LL, Qt::UTC).toString(Qt::ISODate));
        QCOMPARE(flaky.value(QLatin1String("last_checked")).toString(),
                 QDateTime::fromMSecsSinceEpoch(now - 86'400'000LL + 2, Qt::UTC).toString(Qt::ISODate));
        QCOMPARE(lines[1].value(QLatin1String("median_ms")).toInt(), 400);
        QCOMPARE(lines[1].value(QLatin1String("p90_ms")).toInt(), 480);

        auto hostsOf = [](const CheckOutcome &outcome) {
            QStringList hosts;
            for (const QJsonObject &line : jsonObjects(outcome.out))
                hosts += line.value(QLatin1String("host")).toString();
            return hosts;
        };
        const QStringList base{QStringLiteral("--report"), QStringLiteral("--history"), name};
        QCOMPARE(hostsOf(CheckProgram::run(base + QStringList{QStringLiteral("--since"), QStringLiteral("1h")})),
                 (QStringList{QStringLiteral("fresh.example"), QStringLiteral("http://bob:***@steady.example")}));
        QCOMPARE(hostsOf(CheckProgram::run(base + QStringList{QStringLiteral("--only"), QStringLiteral("anonymous")})),
                 QStringList{QStringLiteral("http://bob:***@steady.example")});
        QCOMPARE(hostsOf(CheckProgram::run(base + QStringList{QStringLiteral("--only"), QStringLiteral("working")})),
                 (QStringList{QStringLiteral("fresh.example"), QStringLiteral("http://bob:***@steady.example")}));
        QCOMPARE(
            hostsOf(CheckProgram::run(base + QStringList{QStringLiteral("--exclude-country"), QStringLiteral("de")})),
            QStringList{QStringLiteral("flaky.example")});

        // On a terminal, a table: script(1) gives the program one.
        if (const QString script = QStandardPaths::findExecutable(QStringLiteral("script")); !script.isEmpty()) {
            QProcess terminal;
            terminal.setProcessEnvironment(CheckProgram::environment());
            terminal.start(script,
                           {QStringLiteral("-qfec"),
                            QStringLiteral("'%1' --report --history '%2' --sort time").arg(CheckProgram::path(), name),
                            QStringLiteral("/dev/null")});
            QSignalSpy finished(&terminal, &QProcess::finished);
            QVERIFY(finished.wait(30'000));
            QCOMPARE(terminal.exitCode(), 0);
            QList<QByteArray> rows = terminal.readAllStandardOutput().split('\n');
            rows.removeAll(QByteArray());
            QCOMPARE(rows.size(), 4);
            QVERIFY2(rows[0].startsWith("PROXY ") && rows[0].contains("CHECKS") && rows[0].contains("P90 MS"), rows[0]);
            // Fastest first by the median: flaky (50), fresh (400), steady (500).
            QVERIFY2(rows[1].startsWith("flaky.example:8080 "), rows[1]);
            QVERIFY2(rows[2].startsWith("fresh.example:8080 "), rows[2]);
            QVERIFY2(rows[3].startsWith("http://bob:***@steady.example:8080 ") && rows[3].contains(" 90% ")
                         && rows[3].contains(" 500 ") && rows[3].contains(" 820 "),
                     rows[3]);
        }

        // The pool: the entries as written, credentials and all.
        const QString pool = writeTestFile(QStringLiteral("pool.txt"), {});
        const CheckOutcome made = CheckProgram::run(
            {QStringLiteral("--from-history"), name, QStringLiteral("--min-uptime"), QStringLiteral("0.8"),
             QStringLiteral("--seen-within"), QStringLiteral("1h"), QStringLiteral("-o"), pool});
        QVERIFY2(made.exitCode == 0, made.describe());
        QCOMPARE(readTestFile(pool),
                 QByteArray("fresh.example\t8080\t\t\t\t\r\nhttp://bob:pw@steady.example\t8080\t\t\t\t\r\n"));
        const CheckOutcome toStdout = CheckProgram::run(
            {QStringLiteral("--from-history"), name, QStringLiteral("--only-country"), QStringLiteral("FR,JP")});
        QVERIFY2(toStdout.exitCode == 0, toStdout.describe());
        QCOMPARE(toStdout.out, QByteArray("flaky.example\t8080\t\t\t\t\r\n"));
    }

    // The exit's country and network from the GeoIP databases, in the JSON
    // lines and the history.
    void geoip()
    {
        const QString country = writeTestFile(QStringLiteral("country.mmdb"), {});
        const QString asn = writeTestFile(QStringLiteral("asn.mmdb"), {});
        MmdbWriter countries("GeoLite2-Country");
        QVERIFY(countries.insert(QStringLiteral("127.0.0.0/8"),
                                 MmdbWriter::countryData(QStringLiteral("NL"), QStringLiteral("Netherlands"))));
        QVERIFY(countries.write(country));
        MmdbWriter networks("GeoLite2-ASN");
        QVERIFY(networks.insert(TinyProxyProcess::outgoingAddress() + QStringLiteral("/32"),
                                MmdbWriter::asnData(64501, QStringLiteral("Test Net"))));
        QVERIFY(networks.write(asn));

        const QString name = histories_.fresh(QStringLiteral("sqlite"));
        const QString list = writeTestFile(QStringLiteral("geo.txt"), "127.0.0.1\t" + scene_->proxyPort() + "\r\n");
        QStringList arguments = CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase);
        arguments << QStringLiteral("--geoip") << country << QStringLiteral("--geoip") << asn
                  << QStringLiteral("--json") << QStringLiteral("--history") << name << list;
        const CheckOutcome outcome = CheckProgram::run(arguments);
        QVERIFY2(outcome.exitCode == 0, outcome.describe());
        const QList<QJsonObject> lines = jsonObjects(outcome.out);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].value(QLatin1String("country")).toString(), QStringLiteral("NL"));
        QCOMPARE(lines[0].value(QLatin1String("asn")).toInt(), 64501);
        QCOMPARE(lines[0].value(QLatin1String("org")).toString(), QStringLiteral("Test Net"));
        const QList<Row> rows = historyRows(name);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].country, QStringLiteral("NL"));
        QCOMPARE(rows[0].asn, qint64(64501));
        QCOMPARE(rows[0].org, QStringLiteral("Test Net"));

        const CheckOutcome report = CheckProgram::run({QStringLiteral("--report"), QStringLiteral("--history"), name,
                                                       QStringLiteral("--only-country"), QStringLiteral("nl")});
        QCOMPARE(jsonObjects(report.out).value(0).value(QLatin1String("country")).toString(), QStringLiteral("NL"));

        // The countries choose the entries written, and the lines printed.
        const QString kept = writeTestFile(QStringLiteral("geo-out.txt"), {});
        QStringList filtered = CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase);
        filtered << QStringLiteral("--geoip") << country << QStringLiteral("--format")
                 << QStringLiteral("{host} {country}") << QStringLiteral("-o") << kept;
        const CheckOutcome nl = CheckProgram::run(QStringList(filtered) << QStringLiteral("--only-country")
                                                                        << QStringLiteral("nl,fr") << list);
        QVERIFY2(nl.exitCode == 0, nl.describe());
        QCOMPARE(nl.out, QByteArray("127.0.0.1 NL\n"));
        QVERIFY2(readTestFile(kept).startsWith("127.0.0.1\t" + scene_->proxyPort()), readTestFile(kept));
        const CheckOutcome notNl = CheckProgram::run(QStringList(filtered) << QStringLiteral("--exclude-country")
                                                                           << QStringLiteral("NL") << list);
        QVERIFY2(notNl.exitCode == 0, notNl.describe());
        QCOMPARE(notNl.out, QByteArray());
        QCOMPARE(readTestFile(kept), QByteArray());
        const CheckOutcome noDatabase =
            CheckProgram::run(CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
                              << QStringLiteral("--geoip") << QStringLiteral("none") << QStringLiteral("--only-country")
                              << QStringLiteral("NL") << QStringLiteral("-o") << kept << list);
        QCOMPARE(noDatabase.exitCode, 2);
        QVERIFY2(noDatabase.err.contains("--only-country and --exclude-country need a GeoIP database"), noDatabase.err);
        const CheckOutcome intoTheList =
            CheckProgram::run(CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
                              << QStringLiteral("--geoip") << country << QStringLiteral("--exclude-country")
                              << QStringLiteral("NL") << list);
        QCOMPARE(intoTheList.exitCode, 2);
        QVERIFY2(intoTheList.err.contains("would drop them from LIST"), intoTheList.err);

        // A file that is no such database ends the program before the run.
        arguments[arguments.indexOf(country)] = list;
        const CheckOutcome refused = CheckProgram::run(arguments);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.startsWith("vandrel-check: Can not read the GeoIP database \"" + QFile::encodeName(list)),
                 refused.err);
    }

    // The README's examples as written, in order, in a folder of their own,
    // the judge on loopback and no address of the user's to find.
    void readmeExamples()
    {
        QFile readme(QStringLiteral(VANDREL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QStringList commands;
        bool inSection = false;
        for (const QByteArray &line : readme.readAll().split('\n')) {
            if (line.startsWith("### A history of every check"))
                inSection = true;
            else if (line.startsWith("**Checking on a schedule.**"))
                inSection = false;
            else if (inSection && line.startsWith("    vandrel-check "))
                commands += QString::fromUtf8(line.trimmed());
        }
        QCOMPARE(commands.size(), 5);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile list(folder.filePath(QStringLiteral("proxies.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("# a published list\n127.0.0.1:" + scene_->proxyPort()
                   + "\n127.0.0.1:" + QByteArray::number(scene_->refusedPort) + "\n");
        list.close();
        for (QString command : commands) {
            command.replace(QStringLiteral("http://judge.example.org/"), scene_->judge.url());
            command.replace(0, int(qstrlen("vandrel-check")),
                            QLatin1Char('\'') + CheckProgram::path() + QLatin1Char('\''));
            if (command.contains(QLatin1String(" -u ")))
                command += QStringLiteral(" --no-settings --ip '' --geoip none");
            QProcess shell;
            shell.setProcessEnvironment(CheckProgram::environment());
            shell.setWorkingDirectory(folder.path());
            shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
            QSignalSpy finished(&shell, &QProcess::finished);
            QVERIFY(finished.wait(60'000));
            QVERIFY2(shell.exitCode() == 0,
                     qPrintable(command + QLatin1Char('\n') + QString::fromLocal8Bit(shell.readAllStandardError())));
        }
        auto file = [&](const QString &name) {
            QFile f(folder.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
        };
        QCOMPARE(historyRows(folder.filePath(QStringLiteral("proxies.db"))).size(), 2);
        QCOMPARE(file(QStringLiteral("pool.txt")), "127.0.0.1\t" + scene_->proxyPort() + "\t\t\t\t\r\n");
        QCOMPARE(file(QStringLiteral("working.txt")), "socks5://127.0.0.1:" + scene_->proxyPort() + "\n");
        QVERIFY2(file(QStringLiteral("results.csv")).startsWith("host,port,kind,ip,"),
                 file(QStringLiteral("results.csv")));
        QCOMPARE(file(QStringLiteral("results.csv")).count("\r\n"), 3);
        QVERIFY2(file(QStringLiteral("proxies.txt")).startsWith("# a published list\r\n"),
                 file(QStringLiteral("proxies.txt")));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        const QString d = QStringLiteral("h.db");
        QTest::newRow("report without history")
            << QStringList{QStringLiteral("--report")} << QByteArray("--report reads the history: give --history DB");
        QTest::newRow("report with a list")
            << QStringList{QStringLiteral("--report"), QStringLiteral("--history"), d, QStringLiteral("list.txt")}
            << QByteArray("--report checks nothing and takes no LIST");
        QTest::newRow("both questions") << QStringList{QStringLiteral("--report"), QStringLiteral("--from-history"), d}
                                        << QByteArray("--report and --from-history are two different questions");
        QTest::newRow("bad duration") << QStringList{QStringLiteral("--report"), QStringLiteral("--since"),
                                                     QStringLiteral("5")}
                                      << QByteArray("--since must be a span of time above 0 such as 90s");
        QTest::newRow("zero duration") << QStringList{QStringLiteral("--keep"), QStringLiteral("0d")}
                                       << QByteArray("--keep must be a span of time above 0");
        QTest::newRow("share above 1") << QStringList{QStringLiteral("--from-history"), d,
                                                      QStringLiteral("--min-uptime"), QStringLiteral("1.5")}
                                       << QByteArray("--min-uptime must be a share from 0 to 1");
        QTest::newRow("country code") << QStringList{QStringLiteral("--only-country"), QStringLiteral("DE,GER")}
                                      << QByteArray("--only-country takes two-letter country codes such as DE,FR, not "
                                                    "\"GER\"");
        QTest::newRow("geoip none and a file")
            << QStringList{QStringLiteral("--geoip"), QStringLiteral("none"), QStringLiteral("--geoip"), d}
            << QByteArray("--geoip none goes with no other --geoip");
        QTest::newRow("keep without history")
            << QStringList{QStringLiteral("-u"), QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("--keep"),
                           QStringLiteral("1d"), QStringLiteral("list.txt")}
            << QByteArray("--keep cleans up the history: give --history DB");
        QTest::newRow("since in a run") << QStringList{QStringLiteral("-u"), QStringLiteral("http://127.0.0.1:1/"),
                                                       QStringLiteral("--since"), QStringLiteral("1d"),
                                                       QStringLiteral("list.txt")}
                                        << QByteArray("--since, --min-uptime and --seen-within go with --report");
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        const CheckOutcome outcome = CheckProgram::run(QStringList{QStringLiteral("--no-settings")} + arguments);
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.errorLines().value(0).startsWith("vandrel-check: " + message), outcome.err);
    }
};

QTEST_GUILESS_MAIN(TestCheckHistory)
#include "tst_cli_history.moc"
