// vandrel-serve under load, against the same work sent straight to its
// upstreams: 10,000 requests from 100 clients at once through a pool of 4
// tinyproxies (throughput and 99th percentile, each request a connection of
// its own either way), with the worker processes users get by default and
// with one; 1,000 CONNECT tunnels held open at once (peak memory
// a tunnel); 1 GiB through one tunnel (curl through vandrel-serve and
// tinyproxy, against curl through the same tinyproxy). The origin is nginx,
// the proxies the tests' tinyproxy fixture, vandrel-serve the tests' own
// fixture; the clients here are threads with blocking sockets, outside the
// program measured.
#include "report.h"
#include "serveprocess.h"
#include "tinyproxyprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The total over all clients, not a share each: the threads in load() draw from one counter until
// this many are handed out.
constexpr int Requests = 10000;
constexpr int Clients = 100;
constexpr int Upstreams = 4;
constexpr int Tunnels = 1000;
// 1 << 30 is 1,073,741,824 bytes. download() compares curl's byte count with exactly this number.
constexpr qint64 BigSize = 1LL << 30;
// Has to match the text that /page returns in the nginx config below, newline included: a reply
// counts as whole only when it ends with these bytes.
const QByteArray Page = "Vandrel bench page\n";

// nginx in the foreground with a config of its own: a small page, and a
// sparse 1 GiB file to download; kept connections for the tunnels.
class NginxOrigin : public ServerProcess
{
public:
    NginxOrigin()
        : ServerProcess(QStringLiteral("nginx"), QHostAddress(QHostAddress::LocalHost))
    {
    }
    QString logText() const override { return readFile(QStringLiteral("error.log")); }

protected:
    // Lays out the folder (large file, rights, config) and returns nginx's arguments. When a file
    // cannot be made it calls fail() and returns an empty list.
    QStringList prepare(quint16 port) override
    {
        // The config is written as bytes, so the folder's name goes in as the file system encodes
        // it.
        const QByteArray prefix = QFile::encodeName(folder());
        QFile big(filePath(QStringLiteral("big.bin")));
        // resize() sets the length without writing data, which is what leaves the file sparse.
        if (!big.open(QIODevice::WriteOnly) || !big.resize(BigSize)) {
            fail(QStringLiteral("cannot make the large file"));
            return {};
        }
        big.close();
        // nginx's workers drop root's rights where it has them: the file must
        // be theirs to read.
        const auto readable = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // A folder needs execute rights before a file inside it can be reached, so read rights on
        // big.bin alone would not be enough.
        const auto exe = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        QFile::setPermissions(folder(), readable | exe | QFileDevice::WriteOwner);
        big.setPermissions(readable | QFileDevice::WriteOwner);
        QFile config(filePath(QStringLiteral("nginx.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write the nginx config"));
            return {};
        }
        // nginx creates these folders when it starts, and its built-in defaults may lie where an
        // ordinary user cannot write. One line comes out as "  proxy_temp_path PREFIX/proxy;".
        QByteArray temp;
        for (const char *name : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            temp += QByteArray("  ") + name + "_temp_path " + prefix + '/' + name + ";\n";
        // The 600 s keep-alive stops nginx from closing the first tunnels while the later ones are
        // still being opened. In the page text, \\n reaches nginx as a backslash and an n, which
        // nginx itself turns into the newline that Page ends with.
        config.write("worker_processes 2;\npid " + prefix + "/nginx.pid;\nerror_log " + prefix
                     + "/error.log;\nevents { worker_connections 8192; }\nhttp {\n  access_log off;\n" + temp
                     + "  keepalive_timeout 600s;\n  keepalive_requests 100000;\n  sendfile on;\n"
                       "  server {\n    listen 127.0.0.1:"
                     + QByteArray::number(port) + ";\n    root " + prefix
                     + ";\n    location = /page { default_type text/plain; return 200 \"Vandrel bench page\\n\"; }\n"
                       "  }\n}\n");
        config.close();
        // -e covers what nginx logs before it has read the config, in the same file the config
        // names. "daemon off;" keeps nginx in the process that was started instead of forking away
        // from it.
        return {QStringLiteral("-e"), filePath(QStringLiteral("error.log")),
                QStringLiteral("-p"), folder(),
                QStringLiteral("-c"), config.fileName(),
                QStringLiteral("-g"), QStringLiteral("daemon off;")};
    }
};

// Blocking connection to a port on 127.0.0.1. The caller owns the descriptor and must close it; on
// failure the result is -1 and nothing stays open.
int connectTo(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    const int on = 1;
    // Without this, Nagle's algorithm may hold a small write back until earlier data is
    // acknowledged, and that wait would show up in the timings.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// send() may take only part of the bytes, so this goes on from where it stopped. After false, some
// of the bytes may already have gone out.
bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE it
        // would otherwise raise ends the whole program by default.
        const ssize_t n = send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads until `done` says the bytes are whole, or the peer closes.
template <typename Done>
QByteArray readUntil(int fd, Done done)
{
    QByteArray bytes;
    char chunk[16384];
    // `done` is given everything read so far, not just the last chunk, so a marker split between
    // two reads is still found: "\r\n" ending one and "\r\n" starting the next. It is asked before
    // the first recv() too, with no bytes.
    while (!done(bytes)) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // A close and an error both end the loop, and what came before is returned. Callers
        // therefore have to check the bytes themselves.
        if (n <= 0)
            break;
        bytes.append(chunk, n);
    }
    return bytes;
}

// One request on a connection of its own through the proxy on `port`: the
// milliseconds it took, or -1 when it failed.
double timedRequest(quint16 port, const QByteArray &request)
{
    // Started before connecting, so setting up the connection is part of the time.
    QElapsedTimer timer;
    timer.start();
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    const bool sent = sendAll(fd, request);
    // The condition is never true, so this reads until the proxy closes. It relies on the request
    // carrying "Connection: close".
    const QByteArray reply = sent ? readUntil(fd, [](const QByteArray &) { return false; }) : QByteArray();
    close(fd);
    // The status line alone would let a reply cut off halfway pass; the page at the end shows that
    // the body arrived.
    const bool ok = (reply.startsWith("HTTP/1.1 200") || reply.startsWith("HTTP/1.0 200")) && reply.endsWith(Page);
    return ok ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

// perSecond is worked out from all the requests, p99Ms from the successful ones only, so both are
// to be read together with failed.
struct LoadFigures
{
    double perSecond = 0;
    double p99Ms = 0;
    int failed = 0;
};

// Requests from Clients threads at once; the proxy of request i is
// portFor(i).
template <typename PortFor>
LoadFigures load(PortFor portFor, quint16 origin)
{
    // The request line holds the full URL because it is addressed to a proxy, which learns from it
    // where to connect.
    const QByteArray request = "GET http://127.0.0.1:" + QByteArray::number(origin)
        + "/page HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(origin) + "\r\nConnection: close\r\n\r\n";
    // Starts at -1, the value timedRequest() gives for a failure.
    std::vector<double> latencies(Requests, -1);
    // Each index is handed out once, so no two threads write the same element of latencies and the
    // vector needs no lock.
    std::atomic<int> next{0};
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        // The lambda holds references to locals of load(), so every thread must be joined before
        // the function returns.
        threads.emplace_back([&] {
            // A thread stops at the first index past the end, so with 100 clients the counter
            // finishes at 10,100 while exactly 10,000 requests are made.
            for (int i = next++; i < Requests; i = next++)
                latencies[size_t(i)] = timedRequest(portFor(i), request);
        });
    }
    for (std::thread &t : threads)
        t.join();
    LoadFigures f;
    f.perSecond = Requests / (double(wall.nsecsElapsed()) / 1e9);
    std::vector<double> good;
    for (double ms : latencies) {
        if (ms < 0)
            ++f.failed;
        else
            good.push_back(ms);
    }
    std::sort(good.begin(), good.end());
    // The index is cut to a whole number: 10,000 good requests give index 9,900, and 150 give 148
    // (from 148.5). With no good request the figure is 0.
    f.p99Ms = good.empty() ? 0 : good[std::min(good.size() - 1, size_t(double(good.size()) * 0.99))];
    return f;
}

// Milliseconds the process has run, and waited for a CPU while it could
// have run (/proc/PID/schedstat).
std::pair<double, double> scheduledMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, 0};
    // The first two fields are nanoseconds, hence the division by 1e6. value() yields an empty
    // array for a missing field, which converts to 0.
    const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
    return {double(fields.value(0).toLongLong()) / 1e6, double(fields.value(1).toLongLong()) / 1e6};
}

// CPU seconds the process has used, user and system.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last ')'. Index 0 is then field 3 of the file (the
    // state), and indexes 11 and 12 are fields 14 and 15, user and system time.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The fields count clock ticks: 250 ticks at 100 a second are 2.5 seconds.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The first figure of the file, the average over one minute, or "?" when it cannot be read.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').value(0))
                                          : QStringLiteral("?");
}

// Declared ahead because treeKiB() calls it before its definition.
qint64 residentKiB(qint64 pid, const QByteArray &field);

// Over the program and its workers.
qint64 treeKiB(const std::vector<qint64> &tree, const QByteArray &field)
{
    // Memory that the processes share is counted once for each of them, so the sum can be more
    // than the machine really gives up.
    qint64 sum = 0;
    for (const qint64 pid : tree)
        sum += residentKiB(pid, field);
    return sum;
}

// Reads one figure from the process's status file: for "VmRSS", a line "VmRSS:    12345 kB" gives
// 12345. A process that is gone, or a field that is absent, gives 0.
qint64 residentKiB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The colon makes the whole field name match, not just the start of a longer one.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong();
    }
    return 0;
}

// Replaces the pool file with one tab-separated line for each of the first `count` proxies. They
// must be started already, since their ports are written, and `count` may not exceed the size of
// the vector.
void writePool(const QString &fileName, const std::vector<std::unique_ptr<TinyProxyProcess>> &proxies, int count)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the pool");
    for (int i = 0; i < count; ++i)
        file.write("127.0.0.1\t" + QByteArray::number(proxies[size_t(i)]->port()) + "\t127.0.0.1\tanonymous\t1\n");
}

// The program and its worker processes.
std::vector<qint64> processTree(qint64 pid)
{
    // The program itself comes first, then its direct children as they are at this moment;
    // grandchildren are not followed. Without a readable children file the list holds the program
    // alone.
    std::vector<qint64> all{pid};
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &field : file.readAll().simplified().split(' '))
            if (!field.isEmpty())
                all.push_back(field.toLongLong());
    return all;
}

// `workers`: --workers, auto (the default users get) unless named.
std::unique_ptr<ServeProcess> startServe(const QString &pool, const QString &log,
                                         const QString &workers = QStringLiteral("auto"))
{
    // The output file has to be set before start(), as QProcess applies it when it launches the
    // program. Both limits of 4000 leave room for the 1,000 tunnels and the few opened before
    // them, which all come from 127.0.0.1.
    auto serve = std::make_unique<ServeProcess>();
    serve->process().setStandardOutputFile(log); // the request log, as a service keeps it
    if (!serve->start(pool,
                      {QStringLiteral("--max-connections"), QStringLiteral("4000"), QStringLiteral("--max-per-client"),
                       QStringLiteral("4000"), QStringLiteral("--workers"), workers}))
        throw std::runtime_error(serve->errorString().toStdString());
    return serve;
}

// curl's download speed in bytes a second, through the proxy on `port`.
double download(quint16 port, quint16 origin)
{
    // -p makes curl use CONNECT even for a plain http URL, so both downloads compared in main() go
    // through a tunnel. The body goes to /dev/null, which leaves only the two -w figures on
    // standard output.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-p"), QStringLiteral("-x"),
                QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("-w"), QStringLiteral("%{size_download} %{speed_download}"),
                QStringLiteral("http://127.0.0.1:%1/big.bin").arg(origin)});
    // Waits up to ten minutes; a curl that could not be started also ends up here.
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        throw std::runtime_error("the download failed: " + curl.readAllStandardError().toStdString());
    const QByteArray output = curl.readAllStandardOutput();
    const QList<QByteArray> figures = output.split(' ');
    // curl exits with 0 for an HTTP error page as well, so the size is what proves that the large
    // file came through.
    if (figures.value(0).toLongLong() != BigSize)
        throw std::runtime_error("the download came short: " + output.toStdString());
    return figures.value(1).toDouble();
}

} // namespace

// Runs the three measurements one after another against the same nginx and tinyproxies. A failed
// step throws, which unwinds the servers and the folder and gives exit code 1; a missed target is
// only printed as such and leaves the exit code at 0.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        QTemporaryDir folder;
        if (!folder.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        NginxOrigin origin;
        if (!origin.start())
            throw std::runtime_error(origin.errorString().toStdString());
        std::vector<std::unique_ptr<TinyProxyProcess>> proxies;
        for (int i = 0; i < Upstreams; ++i) {
            proxies.push_back(std::make_unique<TinyProxyProcess>());
            proxies.back()->setQuietLog(true);
            if (!proxies.back()->start())
                throw std::runtime_error(proxies.back()->errorString().toStdString());
        }
        const QString pool = folder.filePath(QStringLiteral("pool.txt"));
        // The request logs, as a service keeps them; BENCH_SERVE_LOGS names a
        // folder to keep them in.
        const QString logs = qEnvironmentVariable("BENCH_SERVE_LOGS", folder.path());

        // Requests: straight to the tinyproxies in turn, then through
        // vandrel-serve to the same ones.
        writePool(pool, proxies, Upstreams);
        // Request i goes to proxy i % 4, so request 5 goes to the second one. The load threads
        // call this lambda concurrently; it only reads.
        const LoadFigures direct = load([&](int i) { return proxies[size_t(i % Upstreams)]->port(); }, origin.port());
        // Through vandrel-serve as users start it (--workers auto), then
        // through one process.
        struct ServeRun
        {
            // Apart from figures and seconds, the values are sums over the program and its
            // workers. processes counts the program too, so the number of workers is one less.
            LoadFigures figures;
            double seconds = 0;
            double cpu = 0;
            double ran = 0;
            double waited = 0;
            qint64 peak = 0;
            size_t processes = 0;
        };
        // The server lives only as long as this call, so everything read from /proc has to be
        // collected before it returns. The next run then starts a fresh server.
        const auto measure = [&](const QString &workers, const QString &log) {
            auto serve = startServe(pool, logs + log, workers);
            const quint16 servePort = serve->httpPort();
            // Taken once and used both before and after the load, so that the differences below
            // are between the same processes.
            const std::vector<qint64> tree = processTree(serve->pid());
            ServeRun run;
            run.processes = tree.size();
            for (const qint64 pid : tree) {
                const std::pair<double, double> s = scheduledMs(pid);
                // The counters run from the start of each process: the value before is subtracted
                // here and the value after is added below. 40 ms before and 640 ms after leave 600
                // ms for the load.
                run.ran -= s.first;
                run.waited -= s.second;
            }
            QElapsedTimer loadTime;
            loadTime.start();
            run.figures = load([servePort](int) { return servePort; }, origin.port());
            run.seconds = double(loadTime.elapsed()) / 1000;
            for (const qint64 pid : tree) {
                run.cpu += cpuSeconds(pid);
                const std::pair<double, double> s = scheduledMs(pid);
                run.ran += s.first;
                run.waited += s.second;
            }
            // VmHWM is each process's own highest point. They need not fall at the same moment, so
            // the sum is an upper bound for the total.
            run.peak = treeKiB(tree, "VmHWM");
            return run;
        };
        // BENCH_SERVE_WORKERS names another --workers to measure.
        const ServeRun workersRun = measure(qEnvironmentVariable("BENCH_SERVE_WORKERS", QStringLiteral("auto")),
                                            QStringLiteral("/requests.log"));
        const ServeRun oneRun = measure(QStringLiteral("1"), QStringLiteral("/requests-one.log"));
        const LoadFigures &through = workersRun.figures;
        const double loadSeconds = workersRun.seconds;
        const double loadCpu = workersRun.cpu;
        const qint64 loadPeak = workersRun.peak;
        // Zero because the run already holds differences; the subtraction when printing leaves
        // them as they are.
        const std::pair<double, double> scheduledBefore{0, 0};
        const std::pair<double, double> scheduledAfter{workersRun.ran, workersRun.waited};

        printHeading(QStringLiteral("vandrel-serve: %1 requests, %2 clients at once, %3 tinyproxies, a connection "
                                    "a request")
                         .arg(Requests)
                         .arg(Clients)
                         .arg(Upstreams));
        printLine(QStringLiteral("straight to the tinyproxies: requests a second, p99"),
                  QStringLiteral("%1, %2 (%3 failed)")
                      .arg(direct.perSecond, 0, 'f', 0)
                      .arg(milliseconds(direct.p99Ms))
                      .arg(direct.failed));
        printLine(
            QStringLiteral("through vandrel-serve (%1 workers): requests a second, p99").arg(workersRun.processes - 1),
            QStringLiteral("%1, %2 (%3 failed)")
                .arg(through.perSecond, 0, 'f', 0)
                .arg(milliseconds(through.p99Ms))
                .arg(through.failed));
        // The last two figures are relative to the straight run: 0.85x means 85% of its
        // throughput, and p99 1.20x a 99th percentile 20% longer.
        printLine(QStringLiteral("through vandrel-serve --workers 1: requests a second, p99"),
                  QStringLiteral("%1, %2 (%3 failed); %4x, p99 %5x")
                      .arg(oneRun.figures.perSecond, 0, 'f', 0)
                      .arg(milliseconds(oneRun.figures.p99Ms))
                      .arg(oneRun.figures.failed)
                      .arg(oneRun.figures.perSecond / direct.perSecond, 0, 'f', 2)
                      .arg(oneRun.figures.p99Ms / direct.p99Ms, 0, 'f', 2));
        // The verdict uses the unrounded ratio, so 0.797 prints as "0.80 UNDER".
        printLine(
            QStringLiteral("throughput, vandrel-serve / straight (target at least 0.8)"),
            QStringLiteral("%1 %2")
                .arg(through.perSecond / direct.perSecond, 0, 'f', 2)
                .arg(through.perSecond / direct.perSecond >= 0.8 ? QStringLiteral("OK") : QStringLiteral("UNDER")));
        printLine(QStringLiteral("p99, vandrel-serve / straight"), ratio(through.p99Ms, direct.p99Ms, 1.5));
        // The CPU time is summed over processes that run side by side, so it can exceed the
        // elapsed seconds.
        printLine(
            QStringLiteral("vandrel-serve: peak memory, CPU time over the run (all workers)"),
            QStringLiteral("%1 KiB, %2 s of %3 s").arg(loadPeak).arg(loadCpu, 0, 'f', 2).arg(loadSeconds, 0, 'f', 2));
        // On a busy machine the time the workers wait for a CPU is the time
        // their clients wait (summed over the workers).
        printLine(QStringLiteral("vandrel-serve: ran, waited for a CPU (load average)"),
                  QStringLiteral("%1 ms, %2 ms (%3)")
                      .arg(scheduledAfter.first - scheduledBefore.first, 0, 'f', 0)
                      .arg(scheduledAfter.second - scheduledBefore.second, 0, 'f', 0)
                      .arg(loadAverage()));

        // Tunnels held open at once, each used once.
        auto serve = startServe(pool, logs + QStringLiteral("/tunnels.log"));
        std::vector<int> tunnels;
        const QByteArray connectRequest = "CONNECT 127.0.0.1:" + QByteArray::number(origin.port())
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(origin.port()) + "\r\n\r\n";
        // Inside the tunnel nginx reads the request directly, so it names a path and not a full
        // URL. It does not ask for the connection to be closed, and HTTP/1.1 then keeps it open,
        // which holds the tunnel.
        const QByteArray get = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Opens one tunnel, fetches the page through it and leaves it open in `tunnels`. Waiting
        // for each answer in turn proves that the tunnel works before the next one starts.
        const auto open = [&] {
            const int fd = connectTo(serve->httpPort());
            if (fd < 0 || !sendAll(fd, connectRequest))
                throw std::runtime_error("cannot open a tunnel");
            // The origin says nothing until it has been sent a request, so no page bytes can
            // follow the proxy's blank line here and be lost.
            const QByteArray head = readUntil(fd, [](const QByteArray &b) { return b.contains("\r\n\r\n"); });
            if (!head.startsWith("HTTP/1.1 200") || !sendAll(fd, get))
                throw std::runtime_error("the tunnel was refused: " + head.toStdString());
            // Stops at the page's text, since waiting for a close would block on a connection that
            // is kept open.
            const QByteArray page = readUntil(fd, [](const QByteArray &b) { return b.endsWith(Page); });
            // readUntil() returns on a close too, so the ending is checked once more.
            if (!page.endsWith(Page))
                throw std::runtime_error("no page through the tunnel");
            tunnels.push_back(fd);
        };
        // The first ones' libraries and buffers are the program's, not a
        // tunnel's: one for each worker, about.
        const std::vector<qint64> tree = processTree(serve->pid());
        for (size_t i = 0; i < tree.size(); ++i)
            open();
        // Read after the warm-up tunnels, which stay open, so that their cost is part of the
        // starting point.
        const qint64 before = treeKiB(tree, "VmRSS");
        const size_t first = tunnels.size();
        // Counts on from the warm-up tunnels: with 5 of them the loop stops at 1,005, which makes
        // exactly 1,000 new ones.
        while (tunnels.size() < first + Tunnels)
            open();
        // Both figures are read while all the tunnels are still open; closing them first would
        // spoil the held one.
        const qint64 peak = treeKiB(tree, "VmHWM");
        const qint64 held = treeKiB(tree, "VmRSS");
        for (const int fd : tunnels)
            close(fd);
        serve.reset();
        // Highest point less the starting point, so buffers used only briefly count as well:
        // 40,000 KiB before and 72,000 KiB at the peak make 32 KiB a tunnel.
        const double perTunnel = double(peak - before) / Tunnels;
        printHeading(QStringLiteral("vandrel-serve: %1 CONNECT tunnels open at once").arg(Tunnels));
        printLine(QStringLiteral("memory before, peak, held"),
                  QStringLiteral("%1 KiB, %2 KiB, %3 KiB").arg(before).arg(peak).arg(held));
        printLine(QStringLiteral("peak memory a tunnel (target at most 64 KiB)"),
                  QStringLiteral("%1 KiB %2")
                      .arg(perTunnel, 0, 'f', 1)
                      .arg(perTunnel <= 64 ? QStringLiteral("OK") : QStringLiteral("OVER")));

        // 1 GiB through one tunnel, against the same through tinyproxy.
        writePool(pool, proxies, 1);
        serve = startServe(pool, logs + QStringLiteral("/download.log"));
        // One download after the other, so that they do not share the bandwidth being measured.
        const double straight = download(proxies.front()->port(), origin.port());
        const double tunnelled = download(serve->httpPort(), origin.port());
        printHeading(QStringLiteral("vandrel-serve: 1 GiB through one CONNECT tunnel (curl, tinyproxy)"));
        printLine(QStringLiteral("straight through tinyproxy"),
                  QStringLiteral("%1 MiB/s").arg(straight / 1048576, 0, 'f', 0));
        printLine(QStringLiteral("through vandrel-serve and tinyproxy"),
                  QStringLiteral("%1 MiB/s").arg(tunnelled / 1048576, 0, 'f', 0));
        printLine(QStringLiteral("vandrel-serve / straight (target at least 0.7)"),
                  QStringLiteral("%1 %2")
                      .arg(tunnelled / straight, 0, 'f', 2)
                      .arg(tunnelled / straight >= 0.7 ? QStringLiteral("OK") : QStringLiteral("UNDER")));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_serve: %s\n", e.what());
        return 1;
    }
    return 0;
}
