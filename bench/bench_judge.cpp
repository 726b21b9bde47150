// vandrel-judge under load, all on loopback: 20,000 requests from
// vandrel-check through tinyproxy at --parallel 500, while 500 further
// connections each send one byte of a request head a second. The figures:
// requests a second, the slowest answer (from the probes' own times, and
// from a client of our own that asks the server directly, one request after
// another, all through the run), the judge's peak memory; then the same run
// against nginx serving the same page with `return 200`, and both servers
// under wrk, directly, for their own pace. Before all that, a slow-loris
// from a few addresses and the slowest answer a caller from another gets.
//
// Every client of this process (the slow connections, the timed one) runs
// on its event loop, and vandrel-check, tinyproxy, the judge, nginx and wrk
// are processes of their own.

#include "core/system/platform.h"
#include "judgeprocess.h"
#include "report.h"
#include "serverprocess.h"
#include "tinyproxyprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#ifndef VANDREL_CHECK_PROGRAM
#  error "VANDREL_CHECK_PROGRAM names the built vandrel-check"
#endif

namespace {

constexpr int Requests = 20000;
constexpr int Parallel = 500;
constexpr int SlowConnections = 500;
constexpr double SlowestTargetMs = 1000;
const QByteArray KeyPhrase = "Vandrel judge page";

// Waits on this thread's event loop until `done` holds or `ms` have passed.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// The most memory a process has held at once (VmHWM), where /proc tells.
std::optional<qint64> peakMemoryOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return std::nullopt;
}

// nginx in the foreground with a config of its own in its folder: one
// worker, as the judge is one process, and the judge's 10 s for a request
// head; the page is the judge's, as `return 200` makes it.
class NginxProcess : public ServerProcess
{
public:
    explicit NginxProcess(const QHostAddress &address)
        : ServerProcess(QStringLiteral("nginx"), address)
    {
    }
    QString logText() const override { return readFile(QStringLiteral("error.log")); }

protected:
    QStringList prepare(quint16 port) override
    {
        const QByteArray prefix = QFile::encodeName(folder());
        QFile config(filePath(QStringLiteral("nginx.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write the nginx config"));
            return {};
        }
        config.write("worker_processes 1;\n"
                     "pid "
                     + prefix
                     + "/nginx.pid;\n"
                       "error_log "
                     + prefix
                     + "/error.log;\n"
                       "events { worker_connections 4096; }\n"
                       "http {\n"
                       "  access_log off;\n"
                       "  client_body_temp_path "
                     + prefix
                     + "/body;\n"
                       "  proxy_temp_path "
                     + prefix
                     + "/proxy;\n"
                       "  fastcgi_temp_path "
                     + prefix
                     + "/fastcgi;\n"
                       "  uwsgi_temp_path "
                     + prefix
                     + "/uwsgi;\n"
                       "  scgi_temp_path "
                     + prefix
                     + "/scgi;\n"
                       "  client_header_timeout 10s;\n"
                       "  keepalive_timeout 0;\n"
                       "  server {\n"
                       "    listen "
                     + address().toString().toLatin1() + ':' + QByteArray::number(port)
                     + ";\n"
                       "    default_type \"text/plain; charset=utf-8\";\n"
                       "    add_header Cache-Control no-store;\n"
                       "    location / { return 200 \""
                     + KeyPhrase
                     + "\\nREMOTE_ADDR=$remote_addr\\nREMOTE_PORT=$remote_port\\nHTTP_HOST=$http_host\\n"
                       "HTTP_USER_AGENT=$http_user_agent\\nHTTP_VIA=$http_via\\n\"; }\n"
                       "  }\n"
                       "}\n");
        return {QStringLiteral("-e"), filePath(QStringLiteral("error.log")),
                QStringLiteral("-p"), folder(),
                QStringLiteral("-c"), config.fileName(),
                QStringLiteral("-g"), QStringLiteral("daemon off;")};
    }
};

// Connections that send a request head one byte a second and never end it;
// one the server drops is opened again (after `reopenMs`), so that as many
// stay open. From `from` when it is set.
class SlowClients : public QObject
{
public:
    SlowClients(const QHostAddress &address, quint16 port, int count, const QHostAddress &from = {}, int reopenMs = 100)
        : address_(address)
        , port_(port)
        , from_(from)
        , reopenMs_(reopenMs)
    {
        for (int i = 0; i < count; ++i)
            open();
        connect(&tick_, &QTimer::timeout, this, [this] {
            for (QTcpSocket *socket : std::as_const(sockets_)) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(socket->property("sent").toBool() ? "a" : "GET / HTTP/1.1\r\nX-Slow: ");
                socket->setProperty("sent", true);
            }
        });
        tick_.start(1000);
    }
    ~SlowClients() override
    {
        // Quietly: a socket closed now opens no other.
        for (QTcpSocket *socket : sockets_) {
            socket->disconnect(this);
            delete socket;
        }
    }

    int connected() const
    {
        return int(std::count_if(sockets_.begin(), sockets_.end(), [](const QTcpSocket *socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        }));
    }
    int dropped() const { return dropped_; }

private:
    void open()
    {
        auto *socket = new QTcpSocket;
        if (!from_.isNull())
            socket->bind(from_);
        sockets_.push_back(socket);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++dropped_;
            sockets_.erase(std::find(sockets_.begin(), sockets_.end(), socket));
            socket->deleteLater();
            QTimer::singleShot(reopenMs_, this, &SlowClients::open);
        });
        socket->connectToHost(address_, port_);
    }

    QHostAddress address_;
    quint16 port_;
    QHostAddress from_;
    int reopenMs_;
    std::vector<QTcpSocket *> sockets_;
    QTimer tick_;
    int dropped_ = 0;
};

// One plain GET after another, straight to the server, each timed from the
// connection's start to the server's close.
class TimedClient : public QObject
{
public:
    TimedClient(const QHostAddress &address, quint16 port)
        : address_(address)
        , port_(port)
    {
        connect(&socket_, &QTcpSocket::connected, this,
                [this] { socket_.write("GET / HTTP/1.1\r\nHost: judge\r\nConnection: close\r\n\r\n"); });
        connect(&socket_, &QTcpSocket::readyRead, this, [this] { reply_ += socket_.readAll(); });
        connect(&socket_, &QTcpSocket::disconnected, this, [this] {
            reply_ += socket_.readAll();
            if (reply_.startsWith("HTTP/1.1 200") && reply_.contains(KeyPhrase))
                times_.push_back(double(clock_.nsecsElapsed()) / 1e6);
            else
                ++failed_;
            QTimer::singleShot(10, this, &TimedClient::next);
        });
        // A connection that never came up.
        connect(&socket_, &QTcpSocket::errorOccurred, this, [this] {
            if (socket_.state() == QAbstractSocket::UnconnectedState && reply_.isEmpty()) {
                ++failed_;
                QTimer::singleShot(10, this, &TimedClient::next);
            }
        });
        next();
    }
    void stop() { stopped_ = true; }
    const std::vector<double> &times() const { return times_; }
    int failed() const { return failed_; }

private:
    void next()
    {
        if (stopped_)
            return;
        reply_.clear();
        clock_.start();
        socket_.connectToHost(address_, port_);
    }

    QHostAddress address_;
    quint16 port_;
    QTcpSocket socket_;
    QElapsedTimer clock_;
    QByteArray reply_;
    std::vector<double> times_;
    int failed_ = 0;
    bool stopped_ = false;
};

struct Finished
{
    int exitCode = -1;
    QByteArray out;
    double ms = 0;
};

// Runs a program to its end on this thread's event loop.
Finished runToEnd(const QString &program, const QStringList &arguments)
{
    QProcess process;
    Finished finished;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted())
        throw std::runtime_error("cannot start " + program.toStdString());
    QByteArray out;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] { out += process.readAllStandardOutput(); });
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 600'000))
        throw std::runtime_error(program.toStdString() + " does not end");
    finished.ms = double(clock.nsecsElapsed()) / 1e6;
    finished.exitCode = process.exitCode();
    finished.out = out + process.readAllStandardOutput();
    return finished;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

struct LoadFigures
{
    double runMs = 0;
    int answered = 0; // probes that got the page
    QString failures; // how many of the others failed how
    double requestsPerSecond = 0;
    double probeMaxMs = 0, probeP99Ms = 0;
    double directMaxMs = 0, directP99Ms = 0;
    int directCount = 0, directFailed = 0;
    int slowOpenAtEnd = 0, slowDropped = 0;
    double wrkRequestsPerSecond = 0;
};

double wrkRate(const QString &url)
{
    const QString wrk = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    if (wrk.isEmpty())
        throw std::runtime_error("wrk is not installed");
    const Finished run = runToEnd(wrk,
                                  {QStringLiteral("-t2"), QStringLiteral("-c200"), QStringLiteral("-d5s"),
                                   QStringLiteral("-H"), QStringLiteral("Connection: close"), url});
    static const QRegularExpression rate(QStringLiteral("Requests/sec:\\s+([0-9.]+)"));
    const QRegularExpressionMatch match = rate.match(QString::fromUtf8(run.out));
    if (run.exitCode != 0 || !match.hasMatch())
        throw std::runtime_error("wrk failed: " + run.out.toStdString());
    return match.captured(1).toDouble();
}

// The whole load against one server: the slow connections first, then the
// check run with the timed client beside it, then wrk.
LoadFigures underLoad(const QHostAddress &address, quint16 port, quint16 proxyPort, const QTemporaryDir &folder)
{
    LoadFigures figures;
    SlowClients slow(address, port, SlowConnections);
    if (!waitUntil([&] { return slow.connected() == SlowConnections; }, 20000))
        throw std::runtime_error("the slow connections do not all get through");

    QByteArray list;
    const QByteArray entry = "127.0.0.1\t" + QByteArray::number(proxyPort) + "\r\n";
    for (int i = 0; i < Requests; ++i)
        list += entry;
    const QString path = folder.filePath(QStringLiteral("load-%1.txt").arg(port));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size())
        throw std::runtime_error("cannot write the list");
    file.close();

    const QString url = QStringLiteral("http://%1:%2/").arg(address.toString()).arg(port);
    TimedClient timed(address, port);
    const Finished run = runToEnd(QStringLiteral(VANDREL_CHECK_PROGRAM),
                                  {QStringLiteral("--no-settings"), QStringLiteral("-q"), QStringLiteral("-u"), url,
                                   QStringLiteral("-k"), QString::fromLatin1(KeyPhrase), QStringLiteral("--ip"),
                                   QStringLiteral("auto"), QStringLiteral("--parallel"), QString::number(Parallel),
                                   QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--json"),
                                   QStringLiteral("--save"), QStringLiteral("none"), path});
    timed.stop();
    if (run.exitCode != 0)
        throw std::runtime_error("vandrel-check did not complete the run against " + url.toStdString());

    std::vector<double> probeMs;
    QMap<QString, int> failures;
    for (const QByteArray &line : run.out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("verdict")).isString())
            probeMs.push_back(object.value(QStringLiteral("ms")).toDouble());
        else
            ++failures[object.value(QStringLiteral("failure")).toString(QStringLiteral("no verdict"))];
    }
    if (probeMs.empty())
        throw std::runtime_error("no probe got the page from " + url.toStdString());
    figures.answered = int(probeMs.size());
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        figures.failures += QStringLiteral(" %1 %2").arg(it.value()).arg(it.key());
    figures.runMs = run.ms;
    figures.requestsPerSecond = Requests * 1000.0 / run.ms;
    figures.probeMaxMs = *std::max_element(probeMs.begin(), probeMs.end());
    figures.probeP99Ms = percentile(probeMs, 0.99);
    figures.directCount = int(timed.times().size());
    figures.directFailed = timed.failed();
    if (!timed.times().empty()) {
        figures.directMaxMs = *std::max_element(timed.times().begin(), timed.times().end());
        figures.directP99Ms = percentile(timed.times(), 0.99);
    }
    figures.wrkRequestsPerSecond = wrkRate(url);
    figures.slowOpenAtEnd = slow.connected();
    figures.slowDropped = slow.dropped();
    return figures;
}

QString perSecond(double rate)
{
    return QString::number(rate, 'f', 0) + QStringLiteral(" /s");
}

QString within(double ms, double targetMs)
{
    return milliseconds(ms)
        + (ms < targetMs ? QStringLiteral("  (target under 1 s) OK") : QStringLiteral("  (target under 1 s) OVER"));
}

void report(const QString &server, const LoadFigures &f)
{
    printLine(server + QStringLiteral(": wall time of the run"), milliseconds(f.runMs));
    printLine(server + QStringLiteral(": requests a second (vandrel-check)"), perSecond(f.requestsPerSecond));
    printLine(server + QStringLiteral(": probes that got the page"),
              QStringLiteral("%1 of %2").arg(f.answered).arg(Requests)
                  + (f.failures.isEmpty() ? QString() : QStringLiteral(", the others:") + f.failures));
    printLine(server + QStringLiteral(": slowest probe, 99th percentile"),
              milliseconds(f.probeMaxMs) + QStringLiteral(", ") + milliseconds(f.probeP99Ms));
    printLine(server + QStringLiteral(": slowest direct answer"), within(f.directMaxMs, SlowestTargetMs));
    printLine(server + QStringLiteral(": direct answers, 99th percentile"),
              QStringLiteral("%1 answers, %2 failed, %3")
                  .arg(f.directCount)
                  .arg(f.directFailed)
                  .arg(milliseconds(f.directP99Ms)));
    printLine(server + QStringLiteral(": slow connections open at the end, dropped"),
              QStringLiteral("%1 of %2, %3 dropped (and opened again)")
                  .arg(f.slowOpenAtEnd)
                  .arg(SlowConnections)
                  .arg(f.slowDropped));
    printLine(server + QStringLiteral(": requests a second (wrk -c200, direct)"), perSecond(f.wrkRequestsPerSecond));
}

} // namespace

// The slowest of `count` plain GETs from 127.0.0.1, one after another.
double slowestDirectAnswer(const QHostAddress &address, quint16 port, int count, int &failed)
{
    TimedClient client(address, port);
    if (!waitUntil([&] { return int(client.times().size()) + client.failed() >= count; }, 120000))
        throw std::runtime_error("the direct requests do not come back");
    client.stop();
    failed = client.failed();
    return client.times().empty() ? 0 : *std::max_element(client.times().begin(), client.times().end());
}

// A slow-loris from a few addresses: 3,000 connections from 127.0.0.2 to
// 127.0.0.9 that drip a request head and never end it (one dropped is opened
// again a second later), while a caller from 127.0.0.1 asks for the page 200
// times; its slowest answer against the same without the load.
void slowLoris(const QTemporaryDir &)
{
    constexpr int Attackers = 3000;
    constexpr int Asked = 200;
    vandrel::raiseOpenFileLimit(Attackers + 1000);
    JudgeProcess judge;
    if (!judge.start({QStringLiteral("--quiet"), QStringLiteral("--head-timeout"), QStringLiteral("600")}))
        throw std::runtime_error(judge.errorString().toStdString());
    int baselineFailed = 0;
    const double baseline = slowestDirectAnswer(judge.address(), judge.port(), Asked, baselineFailed);
    std::vector<std::unique_ptr<SlowClients>> attackers;
    for (int i = 0; i < 8; ++i)
        attackers.push_back(std::make_unique<SlowClients>(judge.address(), judge.port(), Attackers / 8,
                                                          QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i)), 1000));
    // Until the judge has taken what it takes of them and closed the rest.
    waitUntil(
        [&] {
            int dropped = 0;
            for (const auto &a : attackers)
                dropped += a->dropped();
            return dropped >= Attackers - 1024;
        },
        60000);
    int failed = 0;
    const double underAttack = slowestDirectAnswer(judge.address(), judge.port(), Asked, failed);
    int held = 0;
    for (const auto &a : attackers)
        held += a->connected();
    printHeading(QStringLiteral("vandrel-judge: a slow-loris of %1 connections from 127.0.0.2..9, a caller from "
                                "127.0.0.1 asking %2 times")
                     .arg(Attackers)
                     .arg(Asked));
    printLine(QStringLiteral("slowest answer, no load (baseline)"), milliseconds(baseline));
    printLine(QStringLiteral("slowest answer under the slow-loris"),
              failed > 0 ? QStringLiteral("%1 of %2 unanswered  (target under 1 s) OVER").arg(failed).arg(Asked)
                         : within(underAttack, SlowestTargetMs));
    printLine(QStringLiteral("under the slow-loris / baseline"),
              QString::number(baseline > 0 ? underAttack / baseline : 0, 'f', 1));
    printLine(QStringLiteral("answers that did not come (should be 0)"), QString::number(failed + baselineFailed));
    printLine(QStringLiteral("slow connections the judge holds (64 an address)"), QString::number(held));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        QTemporaryDir folder;
        if (!folder.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        TinyProxyProcess tinyproxy; // MaxClients 1024: room for the 500 at once
        tinyproxy.setQuietLog(true);
        if (!tinyproxy.start())
            throw std::runtime_error(tinyproxy.errorString().toStdString());

        slowLoris(folder);
        if (QCoreApplication::arguments().contains(QStringLiteral("slow-loris")))
            return 0;
        // The 500 slow connections below all come from 127.0.0.1, as every
        // client of this benchmark does: the limit per address is the whole.
        JudgeProcess judge;
        if (!judge.start({QStringLiteral("--quiet"), QStringLiteral("--per-address"), QStringLiteral("1024")}))
            throw std::runtime_error(judge.errorString().toStdString());
        const LoadFigures judgeFigures = underLoad(judge.address(), judge.port(), tinyproxy.port(), folder);
        const std::optional<qint64> judgeMemory = peakMemoryOf(judge.process().processId());

        NginxProcess nginx(QHostAddress(QStringLiteral("127.0.0.5")));
        if (!nginx.start())
            throw std::runtime_error(nginx.errorString().toStdString());
        const LoadFigures nginxFigures = underLoad(nginx.address(), nginx.port(), tinyproxy.port(), folder);

        printHeading(QStringLiteral("vandrel-judge: %1 requests from vandrel-check through tinyproxy, --parallel %2, "
                                    "%3 connections sending 1 byte a second")
                         .arg(Requests)
                         .arg(Parallel)
                         .arg(SlowConnections));
        report(QStringLiteral("judge"), judgeFigures);
        printLine(QStringLiteral("judge: peak memory"), mebibytes(judgeMemory));
        report(QStringLiteral("nginx"), nginxFigures);
        printLine(QStringLiteral("judge / nginx, requests a second (vandrel-check)"),
                  QString::number(judgeFigures.requestsPerSecond / nginxFigures.requestsPerSecond, 'f', 2));
        printLine(QStringLiteral("judge / nginx, requests a second (wrk)"),
                  QString::number(judgeFigures.wrkRequestsPerSecond / nginxFigures.wrkRequestsPerSecond, 'f', 2));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_judge: %s\n", e.what());
        return 1;
    }
    return 0;
}
