// vandrel-serve with several worker processes (--workers): sessions keep
// their upstream whichever worker serves them, a killed worker is started
// again, the metrics are the sum over the workers, SIGTERM to the program
// ends every worker, --workers 1 is one process, and no other socket can
// join the workers' front ends. Four tinyproxies are
// the upstreams; the request log names the upstream and the worker.
#include "judgeprocess.h"
#include "serveprocess.h"
#include "tinyproxyprocess.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

#include <cerrno>
#include <csignal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A curl through the front end, with `extra` options; its exit status.
int curlThrough(const ServeProcess &serve, const QString &url, const QStringList &extra = {})
{
    QProcess curl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {QStringLiteral("http_proxy"), QStringLiteral("ALL_PROXY"), QStringLiteral("all_proxy"),
                                QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY")})
        env.remove(name);
    curl.setProcessEnvironment(env);
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                           QStringLiteral("--max-time"), QStringLiteral("30"), QStringLiteral("-x"), serve.httpProxy()}
                   + extra + QStringList{url});
    if (!curl.waitForFinished(60000)) {
        curl.kill();
        curl.waitForFinished();
        return -1;
    }
    return curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
}

// Curls through the front end all at once, one for each list of options
// (the URL last); whether every one succeeded. The workers share one
// listening socket and a free one takes the next connection, so requests
// one after another may all go to the same worker: at once, they spread.
bool curlsAtOnce(const ServeProcess &serve, const QList<QStringList> &each)
{
    std::vector<std::unique_ptr<QProcess>> curls;
    for (const QStringList &options : each) {
        curls.push_back(std::make_unique<QProcess>());
        curls.back()->start(QStringLiteral("curl"),
                            QStringList{QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("--noproxy"), QString(), QStringLiteral("--max-time"),
                                        QStringLiteral("30"), QStringLiteral("-x"), serve.httpProxy()}
                                + options);
    }
    bool all = true;
    for (const auto &curl : curls) {
        if (!curl->waitForFinished(60000)) {
            curl->kill();
            curl->waitForFinished();
        }
        all = all && curl->exitStatus() == QProcess::NormalExit && curl->exitCode() == 0;
    }
    return all;
}

struct LogLine
{
    QByteArray target;
    QByteArray upstream;
    int worker = -1;
};

QList<LogLine> logLines(const QByteArray &log)
{
    static const QRegularExpression upstream(QStringLiteral(" (\\S+) upstream=(\\S+)"));
    static const QRegularExpression worker(QStringLiteral(" worker=(\\d+)"));
    QList<LogLine> lines;
    for (const QByteArray &text : log.split('\n')) {
        const QString line = QString::fromLatin1(text);
        if (const QRegularExpressionMatch m = upstream.match(line); m.hasMatch()) {
            const QRegularExpressionMatch w = worker.match(line);
            lines +=
                LogLine{m.captured(1).toLatin1(), m.captured(2).toLatin1(), w.hasMatch() ? w.captured(1).toInt() : -1};
        }
    }
    return lines;
}

// The processes `pid` started, by /proc.
QList<qint64> childrenOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> children;
    if (!file.open(QIODevice::ReadOnly))
        return children;
    for (const QByteArray &field : file.readAll().simplified().split(' '))
        if (!field.isEmpty())
            children += field.toLongLong();
    return children;
}

// Whether a socket of this process, with SO_REUSEPORT, can be bound to
// `port` on 127.0.0.1 (and so take a share of its connections).
bool canJoin(quint16 port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 && listen(s, 1) == 0;
    close(s);
    return bound;
}

bool processGone(qint64 pid)
{
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The workers the request log names.
QSet<int> workersOf(const QByteArray &log)
{
    QSet<int> workers;
    for (const LogLine &line : logLines(log))
        workers.insert(line.worker);
    return workers;
}

// The metrics text the program serves; empty when curl fails.
QByteArray metricsText(const ServeProcess &serve)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("30"),
                QStringLiteral("http://127.0.0.1:%1/metrics").arg(serve.metricsPort())});
    if (!curl.waitForFinished(60000) || curl.exitCode() != 0)
        return {};
    return curl.readAllStandardOutput();
}

// The samples of a metrics text, a value a series; `lines` counts the
// sample lines, so that a series given twice shows.
QHash<QByteArray, double> samplesOf(const QByteArray &text, int *lines = nullptr)
{
    QHash<QByteArray, double> samples;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        samples.insert(line.left(space), line.mid(space + 1).toDouble());
        if (lines)
            ++*lines;
    }
    return samples;
}

QHash<QByteArray, double> scrape(const ServeProcess &serve)
{
    return samplesOf(metricsText(serve));
}

// The requests counted over every upstream.
double requestsCounted(const QHash<QByteArray, double> &samples)
{
    double requests = 0;
    for (auto it = samples.begin(); it != samples.end(); ++it)
        if (it.key().startsWith("vandrel_serve_requests_total{"))
            requests += it.value();
    return requests;
}

} // namespace

class TestServeWorkers : public QObject
{
    Q_OBJECT

private:
    QString judgeUrl() const { return QStringLiteral("http://127.0.0.4:%1/").arg(judge_.port()); }

    QString writePool()
    {
        const QString name = dir_.filePath(QStringLiteral("pool.txt"));
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        for (const auto &proxy : proxies_)
            file.write("127.0.0.1\t" + QByteArray::number(proxy->port()) + "\t127.0.0.1\tanonymous\t1\r\n");
        return name;
    }

    QTemporaryDir dir_;
    JudgeProcess judge_;
    std::array<std::unique_ptr<TinyProxyProcess>, 4> proxies_;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(judge_.start(), qPrintable(judge_.errorString()));
        for (auto &proxy : proxies_) {
            proxy = std::make_unique<TinyProxyProcess>();
            QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));
        }
    }

    // Each session leaves through one upstream, whichever worker takes its
    // connection; the connections are spread over the workers.
    void sessionsAcrossWorkers()
    {
        ServeProcess serve;
        QVERIFY2(serve.start(writePool(), {QStringLiteral("--workers"), QStringLiteral("4")}),
                 qPrintable(serve.errorString()));
        QCOMPARE(childrenOf(serve.pid()).size(), 4);
        QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("worker \\d: pool: 4 upstreams")), 4));
        for (const qint64 worker : childrenOf(serve.pid())) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(worker));
            QVERIFY(comm.open(QIODevice::ReadOnly));
            QCOMPARE(comm.readAll(), QByteArray("vandrel-serve\n")); // as ps and top name it
        }
        constexpr int Sessions = 16; // all on one of four upstreams by chance: 4^-15
        constexpr int Each = 5;
        // A round of every session at once; the target names the session.
        QList<QStringList> round;
        for (int s = 0; s < Sessions; ++s)
            round += QStringList{QStringLiteral("-U"), QStringLiteral("me-session-s%1:x").arg(s),
                                 judgeUrl() + QStringLiteral("?s=%1").arg(s)};
        for (int r = 0; r < Each; ++r)
            QVERIFY(curlsAtOnce(serve, round));
        QVERIFY(serve.waitForLogLines(Sessions * Each));
        const QList<LogLine> lines = logLines(serve.standardOutput());
        QCOMPARE(lines.size(), Sessions * Each);
        QHash<QByteArray, QSet<QByteArray>> upstreamsOf; // a session's
        QSet<int> workers;
        QSet<QByteArray> upstreams;
        for (const LogLine &line : lines) {
            upstreamsOf[line.target].insert(line.upstream);
            workers.insert(line.worker);
            upstreams.insert(line.upstream);
        }
        QCOMPARE(upstreamsOf.size(), Sessions);
        for (auto it = upstreamsOf.cbegin(); it != upstreamsOf.cend(); ++it)
            QVERIFY2(it.value().size() == 1, it.key().constData());
        QVERIFY2(workers.size() > 1, "every connection went to one worker");
        QVERIFY(!workers.contains(-1));
        QVERIFY2(upstreams.size() > 1, "every session on one upstream");
    }

    // A worker that dies is started again, and the clients are served.
    void killedWorkerStartedAgain()
    {
        ServeProcess serve;
        QVERIFY2(serve.start(writePool(), {QStringLiteral("--workers"), QStringLiteral("2")}),
                 qPrintable(serve.errorString()));
        QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("worker \\d: pool: 4 upstreams")), 2));
        const QList<qint64> before = childrenOf(serve.pid());
        QCOMPARE(before.size(), 2);
        QVERIFY(kill(pid_t(before[0]), SIGKILL) == 0);
        QVERIFY(serve.waitForMessage(QRegularExpression(
            QStringLiteral("worker \\d \\(process %1\\) ended: killed by signal 9; starting another").arg(before[0]))));
        QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("worker \\d: pool: 4 upstreams")), 3));
        const QList<qint64> after = childrenOf(serve.pid());
        QCOMPARE(after.size(), 2);
        QVERIFY(!after.contains(before[0]));
        QVERIFY(after.contains(before[1]));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(curlThrough(serve, judgeUrl()), 0);
    }

    // One set of figures: the workers' summed.
    void metricsSummed()
    {
        ServeProcess serve;
        QVERIFY2(serve.start(writePool(), {QStringLiteral("--workers"), QStringLiteral("3")}, false, true),
                 qPrintable(serve.errorString()));
        constexpr int Requests = 24;
        const QList<QStringList> round(Requests / 3, QStringList{judgeUrl()});
        for (int r = 0; r < 3; ++r)
            QVERIFY(curlsAtOnce(serve, round));
        QVERIFY(serve.waitForLogLines(Requests));
        QVERIFY2(workersOf(serve.standardOutput()).size() > 1, "every connection went to one worker");

        const QByteArray text = metricsText(serve);
        int lines = 0;
        const QHash<QByteArray, double> samples = samplesOf(text, &lines);
        QCOMPARE(samples.size(), lines); // one series each
        double requests = 0;
        double counted = 0;
        int upLines = 0;
        for (auto it = samples.begin(); it != samples.end(); ++it) {
            if (it.key().startsWith("vandrel_serve_requests_total{"))
                requests += it.value();
            if (it.key().startsWith("vandrel_serve_request_duration_seconds_count{"))
                counted += it.value();
            if (it.key().startsWith("vandrel_serve_upstream_up{")) {
                QCOMPARE(it.value(), 1.0);
                ++upLines;
            }
        }
        QCOMPARE(requests, double(Requests));
        QCOMPARE(counted, double(Requests));
        QCOMPARE(upLines, 4);
        QCOMPARE(samples.value("vandrel_serve_upstreams_up"), 4.0);
        QCOMPARE(samples.value("vandrel_serve_upstreams"), 4.0);
        QCOMPARE(samples.value("vandrel_serve_workers"), 3.0);
        QVERIFY2(text.contains("# TYPE vandrel_serve_requests_total counter\n"), text.constData());
    }

    // The totals do not fall back when a worker ends and another takes its
    // place, nor while one is too busy (here: stopped) to answer.
    void totalsKeepWhatWorkersCounted()
    {
        ServeProcess serve;
        QVERIFY2(serve.start(writePool(), {QStringLiteral("--workers"), QStringLiteral("2")}, false, true),
                 qPrintable(serve.errorString()));
        constexpr int Requests = 20;
        const QList<QStringList> round(Requests / 2, QStringList{judgeUrl()});
        for (int r = 0; r < 2; ++r)
            QVERIFY(curlsAtOnce(serve, round));
        QVERIFY(serve.waitForLogLines(Requests));
        QVERIFY2(workersOf(serve.standardOutput()).size() == 2, "every connection went to one worker");
        QCOMPARE(requestsCounted(scrape(serve)), double(Requests));

        const QList<qint64> children = childrenOf(serve.pid());
        QCOMPARE(children.size(), 2);
        QVERIFY(kill(pid_t(children[0]), SIGSTOP) == 0);
        const QHash<QByteArray, double> whileStopped = scrape(serve);
        QVERIFY(kill(pid_t(children[0]), SIGCONT) == 0);
        QCOMPARE(requestsCounted(whileStopped), double(Requests));
        QCOMPARE(whileStopped.value("vandrel_serve_workers"), 2.0);

        QVERIFY(kill(pid_t(children[0]), SIGKILL) == 0);
        QVERIFY(serve.waitForMessage(QRegularExpression(
            QStringLiteral("worker \\d \\(process %1\\) ended: killed by signal 9").arg(children[0]))));
        QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("worker \\d: pool: 4 upstreams")), 3));
        const QHash<QByteArray, double> after = scrape(serve);
        QCOMPARE(requestsCounted(after), double(Requests));
        QCOMPARE(after.value("vandrel_serve_workers"), 2.0);
        QCOMPARE(after.value("vandrel_serve_upstreams_up"), 4.0);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        QVERIFY(serve.waitForLogLines(Requests + 4));
        QCOMPARE(requestsCounted(scrape(serve)), double(Requests + 4));
    }

    // SIGTERM to the program ends every worker, and it ends with 0.
    void stopEndsEveryWorker()
    {
        ServeProcess serve;
        QVERIFY2(serve.start(writePool(), {QStringLiteral("--workers"), QStringLiteral("3")}),
                 qPrintable(serve.errorString()));
        QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("worker \\d: pool: 4 upstreams")), 3));
        const QList<qint64> workers = childrenOf(serve.pid());
        QCOMPARE(workers.size(), 3);
        QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        QSignalSpy finished(&serve.process(), &QProcess::finished);
        serve.process().terminate();
        QVERIFY(finished.wait(30000));
        QCOMPARE(serve.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(serve.process().exitCode(), 0);
        for (const qint64 pid : workers)
            QVERIFY2(processGone(pid), qPrintable(QString::number(pid)));
    }

    // The workers share one listening socket for each front end, and no
    // other socket on the machine can take a share of its connections,
    // also after a worker was started again.
    void frontEndsNotJoinable()
    {
        ServeProcess serve;
        QVERIFY2(serve.start(writePool(), {QStringLiteral("--workers"), QStringLiteral("3")}, true),
                 qPrintable(serve.errorString()));
        QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("worker \\d: pool: 4 upstreams")), 3));
        QVERIFY(!canJoin(serve.httpPort()));
        QVERIFY(!canJoin(serve.socksPort()));
        const QList<qint64> workers = childrenOf(serve.pid());
        QCOMPARE(workers.size(), 3);
        QVERIFY(kill(pid_t(workers[0]), SIGKILL) == 0);
        QVERIFY(serve.waitForMessage(QRegularExpression(QStringLiteral("worker \\d: pool: 4 upstreams")), 4));
        QVERIFY(!canJoin(serve.httpPort()));
        // The clients are served on both.
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(curlThrough(serve, judgeUrl()), 0);
            QCOMPARE(curlThrough(
                         serve, judgeUrl(),
                         {QStringLiteral("--proxy"), QStringLiteral("socks5h://127.0.0.1:%1").arg(serve.socksPort())}),
                     0);
        }
    }

    // One worker is this process alone, as before there were workers.
    void oneWorkerIsOneProcess()
    {
        ServeProcess serve;
        QVERIFY2(serve.start(writePool(), {QStringLiteral("--workers"), QStringLiteral("1")}),
                 qPrintable(serve.errorString()));
        QCOMPARE(curlThrough(serve, judgeUrl()), 0);
        QVERIFY(serve.waitForLogLines(1));
        QVERIFY(childrenOf(serve.pid()).isEmpty());
        QVERIFY2(!serve.standardOutput().contains("worker="), serve.standardOutput().constData());
        QVERIFY(!serve.standardError().contains("worker "));
    }
};

QTEST_GUILESS_MAIN(TestServeWorkers)
#include "tst_serve_workers.moc"
