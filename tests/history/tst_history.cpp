// The history in a real SQLite file and a real PostgreSQL server started
// here on loopback: what is recorded read back row by row, the schema and
// its version, the file's permissions, clean-ups, and what the report
// makes of known probes.

#include "history/historydatabase.h"
#include "history/historyerror.h"
#include "history/historyrecorder.h"
#include "history/historyreport.h"
#include "history/historyschema.h"
#include "history/historytarget.h"
#include "history/percentile.h"
#include "history/sqliteinsert.h"
#include "historydatabases.h"
#include "refusingtrigger.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <tuple>

using namespace vandrel::history;

class TestHistory : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    HistoryDatabases histories_{QStringLiteral("history")};

    static ProbeRecord probe(const QByteArray &host, qint64 at, const QString &verdict, qint64 ms)
    {
        ProbeRecord record;
        record.checkedAt = at;
        record.host = host;
        record.port = "8080";
        record.kind = "http";
        record.verdict = verdict.toUtf8();
        if (!verdict.isEmpty())
            record.level = "elite";
        record.ms = ms;
        if (verdict.isEmpty())
            record.failure = "refused";
        else
            record.address = "127.0.0.1";
        return record;
    }

    static void engines()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        histories_.start();
    }

    void targets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("display");
        QTest::newRow("file") << "history.db" << false << "" << -1 << ""
                              << ""
                              << ""
                              << ""
                              << "\"history.db\"";
        QTest::newRow("url") << "postgresql://bob:s%40cret@db.example.org:5433/proxies" << true << "db.example.org"
                             << 5433 << "proxies"
                             << "bob"
                             << "s@cret"
                             << ""
                             << "postgresql://bob@db.example.org:5433/proxies";
        QTest::newRow("short scheme, options")
            << "postgres://db/h?sslmode=require&application_name=it's" << true << "db" << -1 << "h"
            << ""
            << ""
            << "sslmode='require';application_name='it\\'s'"
            << "postgres://db/h?sslmode=require&application_name=it's";
        QTest::newRow("socket folder") << "postgresql:///h?host=/run/postgresql" << true << "" << -1 << "h"
                                       << ""
                                       << ""
                                       << "host='/run/postgresql'"
                                       << "postgresql:///h?host=/run/postgresql";
    }
    void targets()
    {
        QFETCH(QString, text);
        QFETCH(bool, postgres);
        const HistoryTarget target = historyTarget(text);
        QCOMPARE(target.engine == HistoryTarget::Postgres, postgres);
        if (!postgres)
            QCOMPARE(target.file, text);
        QTEST(target.host, "host");
        QTEST(target.port, "port");
        QTEST(target.database, "database");
        QTEST(target.user, "user");
        QTEST(target.password, "password");
        QTEST(target.options, "options");
        QTEST(target.display, "display");
    }

    void badTargets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << ""
                               << "needs a file name";
        QTest::newRow("no database") << "postgresql://bob:secret@db/"
                                     << "names no database";
        QTest::newRow("option with ;") << "postgresql://db/h?options=a;b"
                                       << "cannot be passed on";
    }
    void badTargets()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        try {
            historyTarget(text);
            QFAIL("accepted");
        } catch (const HistoryError &e) {
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(QLatin1String("secret")), qPrintable(e.message()));
        }
    }

    void recordsEveryColumn_data() { engines(); }
    void recordsEveryColumn()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        ProbeRecord full;
        full.checkedAt = 1'798'000'000'123;
        // As written, credentials and an 8-bit byte included.
        full.host = "socks5://bob:pa%40ss@h\xe9te.example";
        full.port = "01080";
        full.kind = "socks5";
        full.address = "127.0.0.1";
        full.exitAddress = "127.0.0.2";
        full.verdict = "anonymous";
        full.level = "elite";
        full.ms = 1234;
        full.status = 200;
        full.blame = "proxy";
        full.judge = "http://127.0.0.1:8/";
        full.country = "DE";
        full.asn = 64500;
        full.org = "Loopback Net";
        ProbeRecord bare;
        bare.checkedAt = 1'798'000'000'124;
        bare.host = "127.0.0.1";
        bare.port = "1";
        bare.ms = 3;
        bare.failure = "refused";
        // What a text format or a literal would have to escape: every byte
        // in the host (NUL, tab, line breaks and backslashes among them),
        // quotes, backslashes and line breaks in the texts, Unicode beyond
        // Latin-1, a port of an 8-bit byte.
        ProbeRecord odd = full;
        odd.checkedAt = -1;
        odd.host.clear();
        for (int byte = 0; byte < 256; ++byte)
            odd.host += char(byte);
        odd.port = "8\xe9\\";
        odd.kind = "it's \"quoted\"";
        odd.address = "back\\slash\\N";
        odd.exitAddress = "\\N";
        odd.level = "tab\there\nline\r\nend";
        odd.failure = "'; DROP TABLE probes; --";
        odd.blame = "\\x41";
        odd.judge = QStringLiteral("http://127.0.0.1:8/caf\u00e9?q=\u65e5\u672c&e=\U0001F600").toUtf8();
        odd.country = QStringLiteral("\u00c5").toUtf8();
        odd.asn = 0;
        odd.org = "$$ dollars $$ and %s %% ?";
        odd.ms = 0;
        odd.status = 599;
        {
            HistoryDatabase db(historyTarget(name));
            // The last row repeats the first after two others: a value
            // left bound from the row before must not leak into a row.
            db.record({full, bare, odd, full, full});
        }
        HistoryDatabase db(historyTarget(name));
        QSqlQuery query(db.connection());
        QVERIFY2(query.exec(QStringLiteral(
                     "SELECT checked_at, host, port, kind, address, exit_address, verdict, level, ms, status, "
                     "failure, blame, judge, country, asn, org FROM probes ORDER BY id")),
                 qPrintable(query.lastError().text()));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toLongLong(), full.checkedAt);
        QCOMPARE(query.value(1).toByteArray(), full.host);
        QCOMPARE(query.value(2).toString(), QStringLiteral("01080"));
        QCOMPARE(query.value(3).toString(), QString::fromUtf8(full.kind));
        QCOMPARE(query.value(4).toString(), QString::fromUtf8(full.address));
        QCOMPARE(query.value(5).toString(), QString::fromUtf8(full.exitAddress));
        QCOMPARE(query.value(6).toString(), QString::fromUtf8(full.verdict));
        QCOMPARE(query.value(7).toString(), QString::fromUtf8(full.level));
        QCOMPARE(query.value(8).toLongLong(), full.ms);
        QCOMPARE(query.value(9).toInt(), full.status);
        QVERIFY(query.value(10).isNull());
        QCOMPARE(query.value(11).toString(), QString::fromUtf8(full.blame));
        QCOMPARE(query.value(12).toString(), QString::fromUtf8(full.judge));
        QCOMPARE(query.value(13).toString(), QString::fromUtf8(full.country));
        QCOMPARE(query.value(14).toLongLong(), *full.asn);
        QCOMPARE(query.value(15).toString(), QString::fromUtf8(full.org));
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toByteArray(), bare.host);
        QCOMPARE(query.value(10).toString(), QString::fromUtf8(bare.failure));
        // What a probe did not have is NULL, not an empty text or a 0.
        for (const int column : {3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15})
            QVERIFY2(query.value(column).isNull(), qPrintable(QString::number(column)));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toLongLong(), odd.checkedAt);
        QCOMPARE(query.value(1).toByteArray(), odd.host);
        QCOMPARE(query.value(2).toString(), QString::fromLatin1(odd.port));
        QCOMPARE(query.value(3).toString(), QString::fromUtf8(odd.kind));
        QCOMPARE(query.value(4).toString(), QString::fromUtf8(odd.address));
        QCOMPARE(query.value(5).toString(), QString::fromUtf8(odd.exitAddress));
        QCOMPARE(query.value(6).toString(), QString::fromUtf8(odd.verdict));
        QCOMPARE(query.value(7).toString(), QString::fromUtf8(odd.level));
        QCOMPARE(query.value(8).toLongLong(), qint64(0));
        QCOMPARE(query.value(9).toInt(), 599);
        QCOMPARE(query.value(10).toString(), QString::fromUtf8(odd.failure));
        QCOMPARE(query.value(11).toString(), QString::fromUtf8(odd.blame));
        QCOMPARE(query.value(12).toString(), QString::fromUtf8(odd.judge));
        QCOMPARE(query.value(13).toString(), QString::fromUtf8(odd.country));
        QVERIFY(!query.value(14).isNull());
        QCOMPARE(query.value(14).toLongLong(), qint64(0));
        QCOMPARE(query.value(15).toString(), QString::fromUtf8(odd.org));
        for (int repeat = 0; repeat < 2; ++repeat) {
            QVERIFY(query.next());
            QCOMPARE(query.value(1).toByteArray(), full.host);
            QCOMPARE(query.value(2).toString(), QStringLiteral("01080"));
            QCOMPARE(query.value(3).toString(), QString::fromUtf8(full.kind));
            QCOMPARE(query.value(5).toString(), QString::fromUtf8(full.exitAddress));
            QVERIFY(query.value(10).isNull());
            QCOMPARE(query.value(12).toString(), QString::fromUtf8(full.judge));
            QCOMPARE(query.value(15).toString(), QString::fromUtf8(full.org));
        }
        QVERIFY(!query.next());
    }

    // Batches of many rows, written several at a time by one statement and
    // the rest one by one, read back row by row: every row gets its own
    // values in every column, and nothing is left over from the row that
    // had the same place in the statement before, in this batch or the
    // one before.
    void recordsManyRowsAtOnce_data() { engines(); }
    void recordsManyRowsAtOnce()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        const int rows = 2 * SqliteInsert::RowsPerStatement + 7;
        const auto varied = [](int i) {
            ProbeRecord p;
            p.checkedAt = 1'798'000'000'000 + i;
            p.host = "h" + QByteArray::number(i) + (i % 9 == 0 ? "\t\xe9" : "");
            p.port = i % 3 == 0 ? QByteArray("8\xe9") : QByteArray::number(i % 4);
            const QByteArray kinds[] = {{}, "http", "socks5"};
            p.kind = kinds[i % 3];
            if (i % 4 != 0)
                p.address = "10.0.0." + QByteArray::number(i % 3);
            if (i % 5 == 0) {
                p.verdict = "anonymous";
                p.level = i % 10 == 0 ? "elite" : "anonymous";
                p.exitAddress = "10.1.0." + QByteArray::number(i);
                p.country = i % 2 ? "DE" : "FR";
                p.org = "Org " + QByteArray::number(i % 2);
            } else {
                p.failure = i % 2 ? "refused" : "timeout";
                p.blame = i % 2 ? "proxy" : "";
            }
            p.ms = i * 3;
            p.status = i % 7 == 0 ? 0 : 200 + i % 2;
            p.judge = i % 11 == 0 ? QStringLiteral("http://127.0.0.1:8/caf\u00e9").toUtf8() : "http://127.0.0.1:8/";
            if (i % 6 != 0)
                p.asn = 64'500 + i % 2;
            return p;
        };
        std::vector<ProbeRecord> expected;
        {
            HistoryDatabase db(historyTarget(name));
            for (int batch = 0; batch < 2; ++batch) {
                std::vector<ProbeRecord> probes;
                // The second batch starts one row later: each place of the
                // statement gets another row's values.
                for (int i = batch; i < batch + rows; ++i)
                    probes.push_back(varied(i + batch * rows));
                db.record(probes);
                expected.insert(expected.end(), probes.begin(), probes.end());
            }
        }
        HistoryDatabase db(historyTarget(name));
        QSqlQuery query(db.connection());
        QVERIFY2(query.exec(QStringLiteral(
                     "SELECT checked_at, host, port, kind, address, exit_address, verdict, level, ms, status, "
                     "failure, blame, judge, country, asn, org FROM probes ORDER BY id")),
                 qPrintable(query.lastError().text()));
        const auto text = [](const QByteArray &utf8) { return utf8.isEmpty() ? QString() : QString::fromUtf8(utf8); };
        for (const ProbeRecord &p : expected) {
            QVERIFY(query.next());
            const QString row = QString::fromLatin1(p.host);
            QCOMPARE(query.value(0).toLongLong(), p.checkedAt);
            QCOMPARE(query.value(1).toByteArray(), p.host);
            QCOMPARE(query.value(2).toString(), QString::fromLatin1(p.port));
            const std::pair<int, const QByteArray *> texts[] = {
                {3, &p.kind},     {4, &p.address}, {5, &p.exitAddress}, {6, &p.verdict},  {7, &p.level},
                {10, &p.failure}, {11, &p.blame},  {12, &p.judge},      {13, &p.country}, {15, &p.org},
            };
            for (const auto &[column, value] : texts) {
                QVERIFY2(query.value(column).isNull() == value->isEmpty(),
                         qPrintable(row + QStringLiteral(" column %1").arg(column)));
                QCOMPARE(query.value(column).toString(), text(*value));
            }
            QCOMPARE(query.value(8).toLongLong(), p.ms);
            QCOMPARE(query.value(9).isNull(), p.status == 0);
            QCOMPARE(query.value(9).toInt(), p.status);
            QCOMPARE(query.value(14).isNull(), !p.asn.has_value());
            QCOMPARE(query.value(14).toLongLong(), p.asn.value_or(0));
        }
        QVERIFY(!query.next());
    }

    void schemaIsVersioned_data() { engines(); }
    void schemaIsVersioned()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        {
            HistoryDatabase db(historyTarget(name));
            QSqlQuery query(db.connection());
            QVERIFY(query.exec(QStringLiteral("SELECT version FROM vandrel_schema")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), SchemaVersion);
            QVERIFY(!query.next());
            const QStringList tables = db.connection().tables();
            QVERIFY2(tables.contains(QStringLiteral("probes")), qPrintable(tables.join(u' ')));
            // A later program's history is not written into.
            QVERIFY(query.exec(QStringLiteral("UPDATE vandrel_schema SET version = %1").arg(SchemaVersion + 1)));
        }
        try {
            HistoryDatabase db(historyTarget(name));
            QFAIL("opened a history of a later schema");
        } catch (const HistoryError &e) {
            QVERIFY2(e.message().contains(QLatin1String("later version")), qPrintable(e.message()));
        }
    }

    // A history an earlier version made (version 1: the same table, and an
    // index on checked_at) is upgraded when opened, its probes kept.
    void schemaIsUpgraded_data() { engines(); }
    void schemaIsUpgraded()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        {
            HistoryDatabase db(historyTarget(name));
            db.record({probe("a", 100, QStringLiteral("anonymous"), 10), probe("b", 200, {}, 5)});
            QSqlQuery query(db.connection());
            QVERIFY(query.exec(QStringLiteral("CREATE INDEX probes_time ON probes (checked_at)")));
            QVERIFY(query.exec(QStringLiteral("UPDATE vandrel_schema SET version = 1")));
        }
        HistoryDatabase db(historyTarget(name));
        QSqlQuery query(db.connection());
        QVERIFY(query.exec(QStringLiteral("SELECT version FROM vandrel_schema")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), SchemaVersion);
        QVERIFY(!query.next());
        QVERIFY(query.exec(engine == QLatin1String("sqlite")
                               ? QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'probes_time'")
                               : QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'probes_time'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
        db.record({probe("a", 300, {}, 7)});
        QVERIFY(query.exec(QStringLiteral("SELECT host, checked_at, verdict, ms FROM probes ORDER BY id")));
        const std::tuple<QByteArray, qint64, QString, qint64> expected[] = {
            {"a", 100, QStringLiteral("anonymous"), 10}, {"b", 200, QString(), 5}, {"a", 300, QString(), 7}};
        for (const auto &[host, at, verdict, ms] : expected) {
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toByteArray(), host);
            QCOMPARE(query.value(1).toLongLong(), at);
            QCOMPARE(query.value(2).toString(), verdict);
            QCOMPARE(query.value(3).toLongLong(), ms);
        }
        QVERIFY(!query.next());
        // The clean-up without the index.
        QCOMPARE(db.removeBefore(250), qint64(2));
    }

    void newFileIsTheOwnersAlone()
    {
        const QString name = histories_.fresh(QStringLiteral("sqlite"));
        HistoryDatabase db(historyTarget(name));
        db.record({probe("127.0.0.1", 1, {}, 1)});
        for (const QString &file : {name, name + QStringLiteral("-wal")}) {
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            QCOMPARE(QFileInfo(file).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                     QFile::ReadOwner | QFile::WriteOwner);
        }
        QSqlQuery query(db.connection());
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
    }

    void missingFolderIsNamed()
    {
        const QString name = dir_.filePath(QStringLiteral("no/such/history.db"));
        try {
            HistoryDatabase db(historyTarget(name));
            QFAIL("opened");
        } catch (const HistoryError &e) {
            QVERIFY2(e.message().contains(name) && e.message().contains(QLatin1String("No such file")),
                     qPrintable(e.message()));
        }
    }

    void unreachableServerIsNamed()
    {
        // A port nothing listens on, on loopback.
        const quint16 port = freePort(QHostAddress(QHostAddress::LocalHost));
        const QString url = QStringLiteral("postgresql://bob:secret@127.0.0.1:%1/h?connect_timeout=5").arg(port);
        try {
            HistoryDatabase db(historyTarget(url));
            QFAIL("opened");
        } catch (const HistoryError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(QLatin1String("secret")), qPrintable(e.message()));
        }
    }

    void removesOldProbes_data() { engines(); }
    void removesOldProbes()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        HistoryDatabase db(historyTarget(name));
        db.record({probe("a", 100, {}, 1), probe("a", 200, {}, 1), probe("b", 300, {}, 1)});
        QCOMPARE(db.removeBefore(200), qint64(1));
        QCOMPARE(db.removeBefore(200), qint64(0));
        const std::vector<ProxyReport> reports = readReport(db);
        QCOMPARE(reports.size(), size_t(2));
        QCOMPARE(reports[0].checks, qint64(1));
    }

    void percentiles_data()
    {
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<double>("p");
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("none") << QList<qint64>{} << 0.5 << qint64(-1);
        QTest::newRow("one") << QList<qint64>{7} << 0.9 << qint64(7);
        QTest::newRow("median of two") << QList<qint64>{200, 100} << 0.5 << qint64(150);
        QTest::newRow("median of three") << QList<qint64>{300, 100, 200} << 0.5 << qint64(200);
        QTest::newRow("p90 of ten") << QList<qint64>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100} << 0.9 << qint64(91);
        QTest::newRow("p90 of eleven") << QList<qint64>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100} << 0.9
                                       << qint64(90);
        QTest::newRow("max") << QList<qint64>{5, 1, 9} << 1.0 << qint64(9);
        QTest::newRow("equal") << QList<qint64>{4, 4, 4, 4} << 0.9 << qint64(4);
    }
    void percentiles()
    {
        QFETCH(QList<qint64>, values);
        QFETCH(double, p);
        QFETCH(qint64, expected);
        std::vector<qint64> v(values.begin(), values.end());
        QCOMPARE(percentile(v, p).value_or(-1), expected);
    }

    // Known probes of three proxies: the shares, medians and 90th
    // percentiles, the last ones' level, kind and exit.
    void reportOfKnownProbes_data() { engines(); }
    void reportOfKnownProbes()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        HistoryDatabase db(historyTarget(name));
        std::vector<ProbeRecord> probes;
        // a: 4 of 5 working, times 100 200 300 400.
        for (int i = 0; i < 5; ++i)
            probes.push_back(probe("a", 1000 + i, i == 2 ? QString() : QStringLiteral("anonymous"),
                                   i < 2 ? 100 * (i + 1) : 100 * i));
        probes[3].exitAddress = "127.0.0.9";
        probes[3].country = "DE";
        probes[4].level = "anonymous";
        probes[4].kind = "socks5";
        // b: never working.
        probes.push_back(probe("b", 1500, {}, 5));
        probes.push_back(probe("b", 1600, {}, 7));
        // c: one working of 10 ms, checked before the window as well.
        probes.push_back(probe("c", 10, QStringLiteral("non-anonymous"), 9000));
        probes.push_back(probe("c", 2000, QStringLiteral("non-anonymous"), 10));
        db.record(probes);

        const std::vector<ProxyReport> reports = readReport(db);
        QCOMPARE(reports.size(), size_t(3));
        const ProxyReport &a = reports[0];
        QCOMPARE(a.host, QByteArray("a"));
        QCOMPARE(a.checks, qint64(5));
        QCOMPARE(a.working, qint64(4));
        QCOMPARE(a.workingShare(), 0.8);
        QCOMPARE(a.medianMs.value_or(-1), qint64(250));
        QCOMPARE(a.p90Ms.value_or(-1), qint64(370));
        QCOMPARE(a.lastWorkingAt.value_or(-1), qint64(1004));
        QCOMPARE(a.lastLevel, QStringLiteral("anonymous"));
        QCOMPARE(a.lastKind, QStringLiteral("socks5"));
        // The last working probe's exit; the address connected to where
        // the page showed none.
        QCOMPARE(a.lastExit, QStringLiteral("127.0.0.1"));
        const ProxyReport &b = reports[1];
        QCOMPARE(b.checks, qint64(2));
        QCOMPARE(b.working, qint64(0));
        QVERIFY(!b.medianMs && !b.p90Ms && !b.lastWorkingAt);
        QVERIFY(!b.lastWorked);
        QCOMPARE(b.lastMs, qint64(7));
        QCOMPARE(b.lastExit, QString());
        QCOMPARE(reports[2].medianMs.value_or(-1), qint64(4505));

        const std::vector<ProxyReport> window = readReport(db, 1003);
        QCOMPARE(window.size(), size_t(3));
        QCOMPARE(window[0].checks, qint64(2));
        QCOMPARE(window[0].lastExit, QStringLiteral("127.0.0.1"));
        QCOMPARE(window[0].medianMs.value_or(-1), qint64(350));
        QCOMPARE(window[2].checks, qint64(1));
        QCOMPARE(window[2].medianMs.value_or(-1), qint64(10));

        db.record({[] {
            ProbeRecord last = probe("a", 3000, QStringLiteral("anonymous"), 50);
            last.exitAddress = "127.0.0.9";
            last.country = "DE";
            return last;
        }()});
        const ProxyReport later = readReport(db, 2500).at(0);
        QCOMPARE(later.lastExit, QStringLiteral("127.0.0.9"));
        QCOMPARE(later.lastCountry, QStringLiteral("DE"));
    }

    // The report hands an entry back byte for byte (the pool is written from
    // it) and the last working probe's network as stored.
    void reportKeepsTheEntry_data() { engines(); }
    void reportKeepsTheEntry()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        HistoryDatabase db(historyTarget(name));
        QByteArray host;
        for (int byte = 0; byte < 256; ++byte)
            host += char(byte);
        ProbeRecord working = probe(host, 100, QStringLiteral("anonymous"), 1234567);
        working.port = "8\xe9";
        working.asn = 4'200'000'000LL;
        working.org = QStringLiteral("Org \"quoted\", \u00fcn\u00efcode \U0001F600").toUtf8();
        working.country = "NL";
        ProbeRecord failed = probe(host, 200, {}, 7);
        failed.port = working.port;
        db.record({working, failed});
        const std::vector<ProxyReport> reports = readReport(db);
        QCOMPARE(reports.size(), size_t(1));
        const ProxyReport &r = reports[0];
        QCOMPARE(r.host, host);
        QCOMPARE(r.port, QByteArray("8\xe9"));
        QCOMPARE(r.checks, qint64(2));
        QCOMPARE(r.working, qint64(1));
        QCOMPARE(r.medianMs.value_or(-1), qint64(1234567));
        QCOMPARE(r.lastWorkingAt.value_or(-1), qint64(100));
        QCOMPARE(r.lastCheckedAt, qint64(200));
        QVERIFY(!r.lastWorked);
        QCOMPARE(r.lastMs, qint64(7));
        QCOMPARE(r.lastLevel, QString());
        QCOMPARE(r.lastAsn.value_or(-1), qint64(4'200'000'000LL));
        QCOMPARE(r.lastOrg, QString::fromUtf8(working.org));
        QCOMPARE(r.lastCountry, QStringLiteral("NL"));
        QCOMPARE(r.lastExit, QStringLiteral("127.0.0.1"));
    }

    // A batch is one transaction: a row the database refuses, far into the
    // batch, takes the whole batch with it, and the next batch is written.
    void batchIsAllOrNothing_data() { engines(); }
    void batchIsAllOrNothing()
    {
        QFETCH(QString, engine);
        HISTORY_OR_SKIP(histories_, engine, name);
        HistoryDatabase db(historyTarget(name));
        QVERIFY(refuseProbesOf(db.connection(), engine == QLatin1String("postgresql"), "bad"));
        std::vector<ProbeRecord> batch;
        for (int i = 0; i < 2000; ++i)
            batch.push_back(probe(i == 1420 ? QByteArray("bad") : QByteArray("h") + QByteArray::number(i), i, {}, 1));
        try {
            db.record(batch);
            QFAIL("written");
        } catch (const HistoryError &e) {
            QVERIFY2(e.message().contains(QLatin1String("refused by the test")), qPrintable(e.message()));
        }
        QVERIFY(readReport(db).empty());
        // Sent and not waited for: the failure comes with the wait.
        try {
            db.send(batch);
            db.settle();
            QFAIL("written");
        } catch (const HistoryError &e) {
            QVERIFY2(e.message().contains(QLatin1String("refused by the test")), qPrintable(e.message()));
        }
        QVERIFY(readReport(db).empty());
        batch.pop_back();
        batch[1420].host = "good";
        db.record(batch);
        QCOMPARE(readReport(db).size(), size_t(1999));
    }

    // PostgreSQL stores a batch sent while the sender goes on: committed
    // once the sender waits for it (the next batch, or settle()); a batch
    // never waited for is not stored.
    void sentBatchIsStoredBySettling()
    {
        HISTORY_OR_SKIP(histories_, QStringLiteral("postgresql"), name);
        std::vector<ProbeRecord> first;
        std::vector<ProbeRecord> second;
        for (int i = 0; i < 2000; ++i) {
            first.push_back(probe("a" + QByteArray::number(i), i, {}, 1));
            second.push_back(probe("b" + QByteArray::number(i), i, {}, 1));
        }
        HistoryDatabase reader(historyTarget(name));
        {
            HistoryDatabase db(historyTarget(name));
            db.send(first);
            QVERIFY(readReport(reader).empty());
            db.send(second);
            QCOMPARE(readReport(reader).size(), size_t(2000));
            db.settle();
            QCOMPARE(readReport(reader).size(), size_t(4000));
            db.send(first);
        }
        QCOMPARE(readReport(reader).size(), size_t(4000));
        QCOMPARE(readReport(reader).front().checks, qint64(1));

        // A run's recorder: a batch sent is settled once it waited the
        // delay, without a next batch.
        HistoryDatabase db(historyTarget(name));
        HistoryRecorder recorder(db, std::chrono::milliseconds(1));
        recorder.add(probe("c", 1, {}, 1));
        QVERIFY(!recorder.settleDue());
        recorder.write();
        QTRY_VERIFY(recorder.settleDue());
        recorder.settle();
        QVERIFY(!recorder.settleDue());
        QCOMPARE(readReport(reader).size(), size_t(4001));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
