// vandrel-serve --from-history: the pool is what the history's filters keep
// (a real SQLite file, and a real PostgreSQL server started here), read
// again on its schedule; an upstream taken out comes back only with a newer
// probe of it. Four tinyproxies are the upstreams; the request log names
// which one each request left through.
#include "history/historydatabase.h"
#include "history/historytarget.h"
#include "historydatabases.h"
#include "judgeprocess.h"
#include "serveprocess.h"
#include "testenvironment.h"
#include "tinyproxyprocess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <array>
#include <memory>

using namespace vandrel::history;

namespace {

// A curl through the front end; its exit status.
int curlThrough(const ServeProcess &serve, const QString &url)
{
    QProcess curl;
    // With no_proxy or NO_PROXY set, curl could go straight to the judge in spite of -x, and the
    // request would never reach vandrel-serve or its log.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {QStringLiteral("http_proxy"), QStringLiteral("ALL_PROXY"), QStringLiteral("all_proxy"),
                                QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY")})
        env.remove(name);
    curl.setProcessEnvironment(env);
    // Without --fail, curl ends with 0 for any HTTP response it receives, so 0 means that an
    // answer came back, not that its status was 200. Which upstream carried the request is checked
    // from the log instead.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--max-time"),
                QStringLiteral("30"), QStringLiteral("-x"), serve.httpProxy(), url});
    // Curl's own limit of 30 seconds should end it well before this wait does. The second wait
    // after kill() lets the process end before the QProcess is destroyed.
    if (!curl.waitForFinished(60000)) {
        curl.kill();
        curl.waitForFinished();
        return -1;
    }
    // The exit code means nothing after a crash. -1 is no exit code of curl, so a comparison with
    // 0 fails for a crash as for a timeout.
    return curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
}

// The upstream ports of the log's lines, in order.
QList<quint16> upstreamPorts(const QByteArray &log)
{
    static const QRegularExpression upstream(QStringLiteral("upstream=http://127\\.0\\.0\\.1:(\\d+)"));
    QList<quint16> ports;
    for (const QByteArray &line : log.split('\n'))
        if (const QRegularExpressionMatch m = upstream.match(QString::fromLatin1(line)); m.hasMatch())
            ports += quint16(m.captured(1).toUInt());
    // Repeated ports are kept, since the tests compare the turn the upstreams were taken in and
    // not just which ones were used.
    return ports;
}

} // namespace

// The judge and the four tinyproxies are started once and shared by the tests. Histories and
// vandrel-serve processes are made within the tests, so a request log starts empty and its line
// counts can be compared with the number of curls sent so far.
class TestServeHistory : public QObject
{
    Q_OBJECT

private:
    QString judgeUrl() const { return QStringLiteral("http://127.0.0.4:%1/").arg(judge_.port()); }

    // Makes one probe record of a proxy on 127.0.0.1. A failed probe ignores `level` and `country`
    // and leaves the verdict and address unset too, but keeps its `ms`.
    static ProbeRecord probe(quint16 port, qint64 at, bool works, qint64 ms, const QString &level = {},
                             const QString &country = {})
    {
        ProbeRecord p;
        p.checkedAt = at;
        p.host = "127.0.0.1";
        p.port = QByteArray::number(port);
        p.kind = "http";
        p.ms = ms;
        if (works) {
            p.verdict = "anonymous";
            p.level = level.isEmpty() ? QByteArray("elite") : level.toUtf8();
            p.address = "127.0.0.1";
            p.country = country.toUtf8();
        } else {
            p.failure = "timeout";
        }
        return p;
    }

    // The database is opened for this one call and closed on return. readAgain() calls this while
    // vandrel-serve is running on the same history.
    static void record(const QString &name, const std::vector<ProbeRecord> &probes)
    {
        HistoryDatabase db(historyTarget(name));
        db.record(probes);
    }

    // The same four proxies as tst_cli_history's report, on the four
    // tinyproxies:
    // A: 9 of 10 working, hourly, last 10 minutes ago, elite, DE, median 500;
    // B: 1 of 4, working 3 days ago, failing since, FR;
    // C: 2 of 2 within the hour, transparent, DE, median 400;
    // D: 1 of 1, 2 hours ago, anonymous, 3000 ms, JP.
    void fillHistory(const QString &name)
    {
        // All the times are taken back from this one moment, so the distances between the probes
        // are exact.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::vector<ProbeRecord> probes;
        // The probe for i = 0 is 9 hours 10 minutes old and the one for i = 9 is 10 minutes old,
        // so one alone falls within the last hour. The failure at i = 4 takes 400 ms, as i = 3
        // does, which leaves the nine working probes at 100, 200 and so on to 900 ms: median 500.
        for (int i = 0; i < 10; ++i)
            probes.push_back(probe(port('A'), now - 600'000 - (9 - i) * 3'600'000LL, i != 4,
                                   i < 4 ? 100 * (i + 1) : 100 * i, QStringLiteral("elite"), QStringLiteral("DE")));
        // B's newest probes are the failures, so the default filter drops it and --all is needed
        // to keep it. Its share of working probes is 1 of 4, 0.25, below the 0.8 that
        // filters_data() asks for.
        probes.push_back(
            probe(port('B'), now - 3 * 86'400'000LL, true, 50, QStringLiteral("anonymous"), QStringLiteral("FR")));
        // Adding i puts the three failures 1 ms apart, so no two of B's probes have the same time.
        for (int i = 0; i < 3; ++i)
            probes.push_back(probe(port('B'), now - 86'400'000LL + i, false, 5000));
        probes.push_back(
            probe(port('C'), now - 120'000, true, 300, QStringLiteral("transparent"), QStringLiteral("DE")));
        // With 300 and 500 ms the median is 400, below A's 500, which puts C ahead of A when
        // sorted by time.
        probes.push_back(
            probe(port('C'), now - 60'000, true, 500, QStringLiteral("transparent"), QStringLiteral("DE")));
        // 7,200,000 ms is 2 hours, outside the one-hour filters, and 3000 ms is over the
        // --max-time of 1000.
        probes.push_back(
            probe(port('D'), now - 7'200'000, true, 3000, QStringLiteral("anonymous"), QStringLiteral("JP")));
        record(name, probes);
    }

    // Maps 'A' to proxies_[0] and so on to 'D' at index 3; other letters would index outside the
    // array. The pointers are null until initTestCase() has filled them.
    quint16 port(char which) const { return proxies_[size_t(which - 'A')]->port(); }

    QTemporaryDir dir_;
    JudgeProcess judge_;
    std::array<std::unique_ptr<TinyProxyProcess>, 4> proxies_;
    HistoryDatabases histories_{QStringLiteral("serve")};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(judge_.start(), qPrintable(judge_.errorString()));
        // The loop variable must be a reference, as it fills the array's own pointers.
        for (auto &proxy : proxies_) {
            proxy = std::make_unique<TinyProxyProcess>();
            QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));
        }
        // No result is checked here: where PostgreSQL cannot run, fresh() gives an empty name and
        // the test row is skipped with problem() as the reason, so the SQLite rows still run.
        histories_.start();
    }

    void filters_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected"); // the proxies; with --sort, in the order round-robin takes them
        // The letters follow from fillHistory(). "anonymous" also keeps the elite A but not the
        // transparent C. Excluding DE removes A and C, and --all lets B stay beside D. Sorting by
        // time gives C (400), A (500), D (3000).
        const QList<std::tuple<const char *, QStringList, QByteArray>> rows{
            {"last probe worked (default)", {}, "ACD"},
            {"all", {QStringLiteral("--all")}, "ABCD"},
            {"only anonymous", {QStringLiteral("--only"), QStringLiteral("anonymous")}, "AD"},
            {"only elite", {QStringLiteral("--only"), QStringLiteral("elite")}, "A"},
            {"all, min-uptime",
             {QStringLiteral("--all"), QStringLiteral("--min-uptime"), QStringLiteral("0.8")},
             "ACD"},
            {"seen within", {QStringLiteral("--seen-within"), QStringLiteral("1h")}, "AC"},
            {"since", {QStringLiteral("--since"), QStringLiteral("1h")}, "AC"},
            {"max time", {QStringLiteral("--max-time"), QStringLiteral("1000")}, "AC"},
            {"only country", {QStringLiteral("--only-country"), QStringLiteral("de,jp")}, "ACD"},
            {"all, exclude country",
             {QStringLiteral("--all"), QStringLiteral("--exclude-country"), QStringLiteral("DE")},
             "BD"},
            {"sorted by time", {QStringLiteral("--sort"), QStringLiteral("time")}, "CAD"},
        };
        // Both engines get the same eleven rows and the same expectations, 22 rows in all.
        for (const char *engine : {"sqlite", "postgresql"})
            for (const auto &[name, arguments, expected] : rows)
                QTest::addRow("%s: %s", engine, name) << QString::fromLatin1(engine) << arguments << expected;
    }

    // The upstreams served are those the filters keep, in their order.
    void filters()
    {
        QFETCH(QString, engine);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, expected);
        // Each row gets a history of its own, so fillHistory() does not add to the probes of an
        // earlier row.
        const QString name = histories_.fresh(engine);
        if (name.isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot run here: ") + histories_.problem()));
        fillHistory(name);
        ServeProcess serve;
        QVERIFY2(serve.start({},
                             QStringList{QStringLiteral("--from-history"), name, QStringLiteral("--no-settings")}
                                 + arguments),
                 qPrintable(serve.errorString()));
        // The count in the message catches an upstream too many, which could otherwise show only
        // as a changed turn in the log.
        QVERIFY2(
            serve.standardError().contains(QStringLiteral("pool: %1 upstreams from").arg(expected.size()).toLatin1()),
            serve.standardError().constData());
        // As many requests as there are upstreams make one full turn of the round-robin, so each
        // upstream should appear in the log once, in the pool's order.
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        // The log comes through another process's output and may arrive after curl has ended, so
        // it is waited for before it is read.
        QVERIFY(serve.waitForLogLines(int(expected.size())));
        // Without --sort the ports are compared as text, not as numbers: 10001 comes before 9999.
        // The host is the same for all four, so the port alone decides.
        QList<quint16> wanted;
        for (const char which : expected)
            wanted += port(which);
        // The history's order is that of the host and port cells.
        if (!arguments.contains(QStringLiteral("--sort")))
            std::sort(wanted.begin(), wanted.end(),
                      [](quint16 a, quint16 b) { return QByteArray::number(a) < QByteArray::number(b); });
        QCOMPARE(upstreamPorts(serve.standardOutput()), wanted);
    }

    // The history is read again on its schedule: a proxy that starts
    // working there joins the pool; one taken out stays out while the
    // history says nothing newer of it, and comes back with a newer probe.
    void readAgain_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }
    void readAgain()
    {
        QFETCH(QString, engine);
        const QString name = histories_.fresh(engine);
        if (name.isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot run here: ") + histories_.problem()));
        // A, and a proxy that will be down at first, both working by the
        // history.
        const quint16 later = freePort(QHostAddress(QHostAddress::LocalHost));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The probes are dated a second back, so that those recorded later with the current time
        // are newer.
        record(name, {probe(port('A'), now - 1000, true, 100), probe(later, now - 1000, true, 100)});
        ServeProcess serve;
        // The short --reread interval keeps the waits for a new read below brief.
        QVERIFY2(serve.start({},
                             {QStringLiteral("--from-history"), name, QStringLiteral("--reread"), QStringLiteral("0.1"),
                              QStringLiteral("--no-settings")}),
                 qPrintable(serve.errorString()));
        // The down one is taken out when a request tries it, and the
        // request served by A.
        QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        // Two requests for a pool of two: whichever upstream has the first turn, the down one gets
        // tried. Both curls must still succeed.
        QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        // This has to be seen before the proxy is started below. Otherwise a request could find it
        // up, and it would never have been taken out.
        QVERIFY(serve.waitForMessage(
            QRegularExpression(QStringLiteral("upstream http://127.0.0.1:%1 taken out").arg(later))));

        // It comes up; B starts working by the history: the next read that
        // sees B still leaves the other out.
        TinyProxyProcess revived;
        // It must listen on the same port, since the history and the pool know the proxy by its
        // address.
        QVERIFY2(revived.startOn(later), qPrintable(revived.errorString()));
        record(name, {probe(port('B'), QDateTime::currentMSecsSinceEpoch(), true, 100)});
        // The pool began with 2 upstreams, so a count of 3 can come only from a read that saw B.
        // The one taken out is still counted in it.
        QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("pool: 3 upstreams from"))));
        // Four requests are more than one turn of a pool of three, so the revived proxy would get
        // a turn if it had wrongly come back.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        // Six lines: the two requests made before the proxy was revived and these four. mid(2)
        // then leaves out the first two.
        QVERIFY(serve.waitForLogLines(6));
        QList<quint16> ports = upstreamPorts(serve.standardOutput()).mid(2);
        QVERIFY2(!ports.contains(later), serve.standardOutput().constData());
        QVERIFY(ports.contains(port('B')));

        // A newer probe of it brings it back.
        record(name, {probe(later, QDateTime::currentMSecsSinceEpoch(), true, 100)});
        // The probe just recorded carries the present time, later than both the proxy's first
        // probe and its removal from the pool.
        QVERIFY(serve.waitForMessage(QRegularExpression(
            QStringLiteral("upstream http://127.0.0.1:%1 is back: a newer probe in the history").arg(later))));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        QVERIFY(serve.waitForLogLines(9));
        ports = upstreamPorts(serve.standardOutput()).mid(6);
        QVERIFY2(ports.contains(later), serve.standardOutput().constData());

        // A history that cannot be read keeps the pool.
        if (engine == QLatin1String("sqlite")) {
            // For SQLite the history's name is the path of its file, so removing the file is
            // enough to make the next read fail.
            QVERIFY(QFile::remove(name));
            // Waiting for the message first makes sure that the request below comes after the
            // failed read.
            QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("no history at .*the pool stays"))));
            QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        }
    }

    // The README's example, on the history above: A (9 of 10) and C (2 of
    // 2) were seen within the hour, C the faster.
    void readmeExample()
    {
        // The literals are joined at compile time, so VANDREL_SOURCE_DIR must be defined as a
        // quoted string.
        QFile readme(QStringLiteral(VANDREL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QList<QByteArray> examples;
        for (const QByteArray &line : readme.readAll().split('\n'))
            if (line.startsWith("    vandrel-serve --from-history "))
                examples += line.trimmed();
        // The README must hold exactly one such line, indented by four spaces. Adding a second
        // example or changing the indent fails here, and this test has to change with it.
        QCOMPARE(examples.size(), 1);
        // The line is split as a command line, with quotes respected. The program's name is then
        // taken off, as ServeProcess starts the program itself.
        QStringList arguments = QProcess::splitCommand(QString::fromUtf8(examples[0]));
        QCOMPARE(arguments.takeFirst(), QStringLiteral("vandrel-serve"));
        // Index 0 is --from-history, since the line was chosen by that beginning, so the file name
        // must come later. A missing name gives -1 and fails as well.
        const qsizetype at = arguments.indexOf(QStringLiteral("proxies.db"));
        QVERIFY(at > 0);
        const QString name = histories_.fresh(QStringLiteral("sqlite"));
        arguments[at] = name;
        fillHistory(name);
        ServeProcess serve;
        QVERIFY2(serve.start({}, arguments << QStringLiteral("--no-settings")), qPrintable(serve.errorString()));
        // A third request for two upstreams shows the turn starting over: C, A, then C again.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        QVERIFY(serve.waitForLogLines(3));
        QCOMPARE(upstreamPorts(serve.standardOutput()), (QList<quint16>{port('C'), port('A'), port('C')}));
    }

    // Wrong uses end at once with a reason.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        // This file is never created. Only the first row expects status 1 for its absence; the
        // others that name it expect 2, so a wrong argument must be reported before the history is
        // looked for.
        const QString missing = QDir::temp().filePath(QStringLiteral("vandrel-no-such-history.db"));
        QTest::newRow("no such history") << QStringList{QStringLiteral("--from-history"), missing} << 1
                                         << QByteArray("no history at");
        QTest::newRow("filter without a history")
            << QStringList{QStringLiteral("--min-uptime"), QStringLiteral("0.5"), QStringLiteral("pool.txt")} << 2
            << QByteArray("--min-uptime goes with --from-history");
        QTest::newRow("a pool and a history")
            << QStringList{QStringLiteral("--from-history"), missing, QStringLiteral("pool.txt")} << 2
            << QByteArray("give POOL or --from-history, not both");
        QTest::newRow("all and only") << QStringList{QStringLiteral("--from-history"), missing, QStringLiteral("--all"),
                                                     QStringLiteral("--only"), QStringLiteral("elite")}
                                      << 2 << QByteArray("give one");
        QTest::newRow("share above 1") << QStringList{QStringLiteral("--from-history"), missing,
                                                      QStringLiteral("--min-uptime"), QStringLiteral("1.5")}
                                       << 2 << QByteArray("--min-uptime must be a share from 0 to 1");
        QTest::newRow("bad duration") << QStringList{QStringLiteral("--from-history"), missing,
                                                     QStringLiteral("--seen-within"), QStringLiteral("soon")}
                                      << 2 << QByteArray("--seen-within must be a span of time");
        QTest::newRow("bad country") << QStringList{QStringLiteral("--from-history"), missing,
                                                    QStringLiteral("--only-country"), QStringLiteral("DEU")}
                                     << 2 << QByteArray("--only-country takes two-letter country codes");
        QTest::newRow("bad only") << QStringList{QStringLiteral("--from-history"), missing, QStringLiteral("--only"),
                                                 QStringLiteral("fast")}
                                  << 2 << QByteArray("--only must be working, anonymous or elite");
    }
    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        QProcess process;
        // Port 0 lets the system choose a free port, so a port already in use cannot be the reason
        // for the failure.
        process.start(ServeProcess::program(),
                      QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments);
        // A program that accepted the arguments would go on serving, and this wait would run out
        // and fail the test.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), status);
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(errors.contains(message), errors.constData());
        // SQLite by default creates a database file that is not there when it is opened. A refused
        // run must not leave one behind, which would also make the file exist for the rows after
        // it.
        QVERIFY(!QFileInfo::exists(QDir::temp().filePath(QStringLiteral("vandrel-no-such-history.db"))));
    }
};

// The guiless main gives the QCoreApplication that QProcess works with and needs no display. The
// .moc file is included because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TestServeHistory)
#include "tst_serve_history.moc"
