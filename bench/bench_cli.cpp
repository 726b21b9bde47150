// vandrel-check run as a user runs it, all on 127.0.0.1:
//
// - 2,000 entries, 200 that work (through a real tinyproxy), 800 that refuse
//   and 1,000 that accept and never answer, with --timeout 2 --parallel 500:
//   the wall time of the whole program against the bound 1,000 x 2 s / 500 =
//   4 s, and against curl --parallel --parallel-max 300 fetching the same
//   2,000 URLs through the same proxies with the same time-out;
// - 10,000 refusing entries at --parallel 1000: probes a second and the
//   program's peak memory (measured first, before any other child ends).
//
//   bench_cli
//
// The judge page and the silent listeners are served by this process's own
// event loop while it waits for the child.

#include "backloglistener.h"
#include "benchmain.h"
#include "loopbackhttpserver.h"
#include "peakmemory.h"
#include "programrun.h"
#include "report.h"
#include "timing.h"
#include "tinyproxyprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int Runs = 3;
constexpr QByteArrayView KeyPhrase = "Proxy judge page";

QString checkProgram()
{
    return QStringLiteral(VANDREL_CHECK_PROGRAM);
}

int countVerdicts(const QString &path, QByteArrayView verdict)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count("\t" + verdict.toByteArray() + "\t"));
}

QStringList checkArguments(const LoopbackHttpServer &judge)
{
    return {QStringLiteral("--no-settings"), QStringLiteral("-q"), QStringLiteral("-u"), judge.url(),
            QStringLiteral("-k"), QString::fromLatin1(KeyPhrase),
            // No address of the user's: on loopback the page shows none
            // besides its own host's.
            QStringLiteral("--ip"), QString(), QStringLiteral("--save"), QStringLiteral("end")};
}

void manyRefusing(const LoopbackHttpServer &judge, const QTemporaryDir &folder)
{
    constexpr int Entries = 10000;
    const QByteArray refused = QByteArray::number(refusedLoopbackPort());
    QByteArray list;
    for (int i = 0; i < Entries; ++i)
        list += "127.0.0.1\t" + refused + "\r\n";
    const QString path = folder.filePath(QStringLiteral("refusing.txt"));
    writeFile(path, list);
    const ProgramRun run = runProgram(
        checkProgram(),
        checkArguments(judge) << QStringLiteral("--parallel") << QStringLiteral("1000") << QStringLiteral("-o")
                              << folder.filePath(QStringLiteral("refusing-out.txt")) << path);
    if (!run.completed())
        throw std::runtime_error("vandrel-check did not complete the refusing run");
    printHeading(QStringLiteral("vandrel-check: %1 refusing entries, --parallel 1000").arg(Entries));
    printLine(QStringLiteral("wall time"), milliseconds(run.ms));
    printLine(QStringLiteral("probes a second"), QString::number(Entries * 1000.0 / run.ms, 'f', 0));
    printLine(QStringLiteral("peak memory of the program"), mebibytes(peakChildMemoryBytes()));
}

// The mixed list: every tenth works, four in ten refuse, half never answer.
std::vector<QByteArray> mixedPorts(const QByteArray &proxyPort, const QByteArray &refused, const QByteArray &silent)
{
    std::vector<QByteArray> ports;
    for (int i = 0; i < 2000; ++i) {
        const int kind = i % 10;
        ports.push_back(kind == 0 ? proxyPort : kind <= 4 ? refused : silent);
    }
    return ports;
}

// A curl config: the same URL through each entry as its proxy, HTTP/1.0 (no
// connection kept for the next), the same time-out, the body thrown away.
QByteArray curlConfig(const LoopbackHttpServer &judge, const std::vector<QByteArray> &ports)
{
    QByteArray config;
    for (const QByteArray &port : ports) {
        if (!config.isEmpty())
            config += "next\n";
        config += "url = \"" + judge.url().toUtf8() + "\"\nproxy = \"127.0.0.1:" + port
            + "\"\nhttp1.0\nmax-time = 2\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n";
    }
    return config;
}

void mixed(const LoopbackHttpServer &judge, const QByteArray &proxyPort, const QTemporaryDir &folder)
{
    constexpr double BoundMs = 1000.0 * 2000.0 / 500;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        throw std::runtime_error("curl is not on PATH");
    const QByteArray refused = QByteArray::number(refusedLoopbackPort());
    const QString list = folder.filePath(QStringLiteral("mixed.txt"));
    const QString out = folder.filePath(QStringLiteral("mixed-out.txt"));
    const QString config = folder.filePath(QStringLiteral("mixed.curl"));

    std::vector<double> checkMs;
    std::vector<double> curlMs;
    int anonymous = 0;
    int curlAnswers = 0;
    for (int i = 0; i < Runs; ++i) {
        // A fresh silent listener each time, so that no backlog fills up.
        BacklogListener silent(4096);
        if (!silent.listen())
            throw std::runtime_error("the silent listener cannot listen on 127.0.0.1");
        const std::vector<QByteArray> ports = mixedPorts(proxyPort, refused, silent.portText());
        QByteArray text;
        for (const QByteArray &port : ports)
            text += "127.0.0.1\t" + port + "\r\n";
        writeFile(list, text);
        writeFile(config, curlConfig(judge, ports));

        const ProgramRun check = runProgram(
            checkProgram(),
            checkArguments(judge) << QStringLiteral("--timeout") << QStringLiteral("2") << QStringLiteral("--parallel")
                                  << QStringLiteral("500") << QStringLiteral("-o") << out << list);
        if (!check.completed())
            throw std::runtime_error("vandrel-check did not complete the mixed run");
        checkMs.push_back(check.ms);
        anonymous = countVerdicts(out, "anonymous");

        const ProgramRun fetch =
            runProgram(curl,
                       {QStringLiteral("-s"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                        QStringLiteral("300"), QStringLiteral("-K"), config},
                       // curl's meter of parallel transfers shows even with
                       // --silent.
                       ProgramErrors::Dropped);
        curlMs.push_back(fetch.ms);
        curlAnswers = int(fetch.out.count("200\n"));
    }
    const double checkMedian = median(checkMs);
    const double curlMedian = median(curlMs);
    printHeading(QStringLiteral("vandrel-check: 2000 entries (200 work, 800 refuse, 1000 silent), --timeout 2 "
                                "--parallel 500, median of %1")
                     .arg(Runs));
    printLine(QStringLiteral("anonymous (vandrel-check), 200 (curl)"),
              QStringLiteral("%1 of 200, %2 of 200").arg(anonymous).arg(curlAnswers));
    printLine(QStringLiteral("vandrel-check wall time"), milliseconds(checkMedian));
    printLine(QStringLiteral("curl --parallel-max 300 wall time"), milliseconds(curlMedian));
    printLine(QStringLiteral("vandrel-check / 4 s bound"), ratio(checkMedian, BoundMs, 1.3));
    printLine(QStringLiteral("vandrel-check / curl"), ratio(checkMedian, curlMedian, 1.0));
}

int run()
{
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    LoopbackHttpServer judge(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    if (!judge.listen())
        throw std::runtime_error("the judge page cannot listen on 127.0.0.1");

    // First, while no other child has ended: its peak memory is the
    // program's own.
    manyRefusing(judge, folder);

    TinyProxyProcess tinyproxy;
    if (!tinyproxy.start())
        throw std::runtime_error("tinyproxy: " + tinyproxy.errorString().toStdString());
    mixed(judge, QByteArray::number(tinyproxy.port()), folder);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return benchMain<QCoreApplication>("bench_cli", argc, argv, run);
}
