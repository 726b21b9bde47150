// vandrel-check over lists at URLs, all on loopback: twenty sources of 5,000
// entries each, half of every source's entries also in the next one (50,000
// entries once each), every one refusing but the first, which accepts and
// closes at once:
//
// - the time from the program's start until the first probe connects (the
//   first entry of the first source), target under 1 s;
// - the whole run against vandrel-check over the merged list as a file,
//   target at most 1.1x.
//
//   bench_sources
//
// The sources are served by this process's own event loop while it waits
// for the child.

#include "benchmain.h"
#include "loopbackhttpserver.h"
#include "programrun.h"
#include "report.h"
#include "timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int Runs = 3;
constexpr int Sources = 20;
constexpr int PerSource = 5000;
constexpr QByteArrayView KeyPhrase = "Proxy judge page";

QString checkProgram()
{
    return QStringLiteral(VANDREL_CHECK_PROGRAM);
}

QStringList checkArguments(const LoopbackHttpServer &judge)
{
    return {QStringLiteral("--no-settings"),
            QStringLiteral("-q"),
            QStringLiteral("-u"),
            judge.url(),
            QStringLiteral("-k"),
            QString::fromLatin1(KeyPhrase),
            QStringLiteral("--ip"),
            QString(),
            QStringLiteral("--parallel"),
            QStringLiteral("1000"),
            QStringLiteral("--timeout"),
            QStringLiteral("2")};
}

// Entry `i` of the 50,000: a loopback address of its own on the refused
// port, but the first, which is the listener.
QByteArray entry(int i, const QByteArray &refused, const QByteArray &first)
{
    if (i == 0)
        return "127.0.0.1:" + first;
    return "127.1." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250 + 1) + ':' + refused;
}

int runBenchmark()
{
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    LoopbackHttpServer judge(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    if (!judge.listen())
        throw std::runtime_error("the judge page cannot listen on 127.0.0.1");

    // The first probe's proxy: it takes the time of the first connection.
    QTcpServer first;
    QElapsedTimer clock;
    qint64 firstConnectionMs = -1;
    QObject::connect(&first, &QTcpServer::newConnection, &first, [&] {
        while (QTcpSocket *socket = first.nextPendingConnection()) {
            if (firstConnectionMs < 0)
                firstConnectionMs = clock.elapsed();
            socket->abort();
            socket->deleteLater();
        }
    });
    if (!first.listen(QHostAddress(QHostAddress::LocalHost)))
        throw std::runtime_error("the first proxy cannot listen on 127.0.0.1");
    const QByteArray refused = QByteArray::number(refusedLoopbackPort());
    const QByteArray firstPort = QByteArray::number(first.serverPort());

    // Source s: its own half, then the next source's own half.
    constexpr int Half = PerSource / 2;
    std::vector<QByteArray> pages(Sources);
    QByteArray merged;
    for (int s = 0; s < Sources; ++s) {
        for (int i = 0; i < Half; ++i) {
            const QByteArray line = entry(s * Half + i, refused, firstPort) + '\n';
            pages[size_t(s)] += line;
            merged += line;
        }
        const int next = (s + 1) % Sources;
        for (int i = 0; i < Half; ++i)
            pages[size_t(s)] += entry(next * Half + i, refused, firstPort) + '\n';
    }
    LoopbackHttpServer lists([&](const HttpRequest &request) {
        const int s = request.target.mid(1).toInt();
        return LoopbackHttpServer::reply(s >= 0 && s < Sources ? 200 : 404, pages[size_t(s % Sources)]);
    });
    if (!lists.listen())
        throw std::runtime_error("the lists cannot be served on 127.0.0.1");
    const QString mergedFile = folder.filePath(QStringLiteral("merged.txt"));
    writeFile(mergedFile, merged);

    QStringList sourceArguments = checkArguments(judge);
    for (int s = 0; s < Sources; ++s)
        sourceArguments << QStringLiteral("--source") << lists.url(QStringLiteral("/%1").arg(s));
    sourceArguments << QStringLiteral("-o") << folder.filePath(QStringLiteral("sources-out.txt"));
    const QStringList fileArguments = checkArguments(judge)
        << QStringLiteral("-o") << folder.filePath(QStringLiteral("file-out.txt")) << mergedFile;

    std::vector<double> sourcesMs;
    std::vector<double> fileMs;
    std::vector<double> firstSourcesMs;
    std::vector<double> firstFileMs;
    for (int i = 0; i < Runs; ++i) {
        firstConnectionMs = -1;
        clock.start();
        const ProgramRun fromSources = runProgram(checkProgram(), sourceArguments);
        if (!fromSources.completed() || firstConnectionMs < 0)
            throw std::runtime_error("vandrel-check did not complete the run over the sources");
        sourcesMs.push_back(fromSources.ms);
        firstSourcesMs.push_back(double(firstConnectionMs));

        firstConnectionMs = -1;
        clock.start();
        const ProgramRun fromFile = runProgram(checkProgram(), fileArguments);
        if (!fromFile.completed() || firstConnectionMs < 0)
            throw std::runtime_error("vandrel-check did not complete the run over the file");
        fileMs.push_back(fromFile.ms);
        firstFileMs.push_back(double(firstConnectionMs));
    }
    printHeading(QStringLiteral("vandrel-check: %1 sources of %2 entries, half in two sources (%3 once each), "
                                "--parallel 1000, median of %4")
                     .arg(Sources)
                     .arg(PerSource)
                     .arg(Sources * Half)
                     .arg(Runs));
    printLine(QStringLiteral("start to first probe, sources"), milliseconds(median(firstSourcesMs)));
    printLine(QStringLiteral("start to first probe, the merged file"), milliseconds(median(firstFileMs)));
    printLine(QStringLiteral("start to first probe, sources / 1 s"), ratio(median(firstSourcesMs), 1000.0, 1.0));
    printLine(QStringLiteral("whole run, sources"), milliseconds(median(sourcesMs)));
    printLine(QStringLiteral("whole run, the merged file"), milliseconds(median(fileMs)));
    printLine(QStringLiteral("sources / the merged file"), ratio(median(sourcesMs), median(fileMs), 1.1));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return benchMain<QCoreApplication>("bench_sources", argc, argv, runBenchmark);
}
