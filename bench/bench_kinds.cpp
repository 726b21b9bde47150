// vandrel-check finding the kinds of a mixed list, all on 127.0.0.1: 1,000
// entries without schemes, a third each an HTTP proxy (a real tinyproxy), a
// SOCKS5 proxy (microsocks) and a SOCKS4 proxy (dante, which speaks SOCKS5
// as well), checked with --kind auto --parallel 200; against the same list
// with the right schemes written in, which needs no extra tries. auto tries
// HTTP, SOCKS5 and SOCKS4 in turn, so the entries that are not HTTP cost one
// more try each (target: at most 2x).
//
//   bench_kinds
//
// The judge page is served by this process's own event loop while it waits
// for the child.

#include "benchmain.h"
#include "danteprocess.h"
#include "loopbackhttpserver.h"
#include "microsocksprocess.h"
#include "programrun.h"
#include "report.h"
#include "timing.h"
#include "tinyproxyprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int Runs = 3;
constexpr int Entries = 1000;
constexpr QByteArrayView KeyPhrase = "Proxy judge page";

// Runs vandrel-check to its end while the event loop serves the judge page;
// the wall time in milliseconds.
double runCheck(const QStringList &arguments)
{
    const ProgramRun run = runProgram(QStringLiteral(VANDREL_CHECK_PROGRAM), arguments);
    if (!run.completed())
        throw std::runtime_error("vandrel-check did not complete its run");
    return run.ms;
}

int run()
{
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    LoopbackHttpServer judge(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    if (!judge.listen())
        throw std::runtime_error("the judge page cannot listen on 127.0.0.1");
    TinyProxyProcess tinyproxy;
    if (!tinyproxy.start())
        throw std::runtime_error("tinyproxy: " + tinyproxy.errorString().toStdString());
    MicrosocksProcess microsocks;
    if (!microsocks.start())
        throw std::runtime_error("microsocks: " + microsocks.errorString().toStdString());
    DanteProcess dante;
    if (!dante.start())
        throw std::runtime_error("dante: " + dante.errorString().toStdString());

    const struct
    {
        QByteArray scheme;
        quint16 port;
    } servers[] = {{"http://", tinyproxy.port()}, {"socks5://", microsocks.port()}, {"socks4://", dante.port()}};
    QByteArray bare;
    QByteArray prefixed;
    for (int i = 0; i < Entries; ++i) {
        const auto &server = servers[i % 3];
        const QByteArray entry = "127.0.0.1\t" + QByteArray::number(server.port) + "\r\n";
        bare += entry;
        prefixed += server.scheme + entry;
    }
    const QString list = folder.filePath(QStringLiteral("list.txt"));
    const QString out = folder.filePath(QStringLiteral("out.txt"));
    // No address of ours to look for: the loopback judge shows none.
    const QStringList common = {QStringLiteral("--no-settings"),
                                QStringLiteral("--ip"),
                                QString(),
                                QStringLiteral("-q"),
                                QStringLiteral("-u"),
                                judge.url(),
                                QStringLiteral("-k"),
                                QString::fromLatin1(KeyPhrase),
                                QStringLiteral("--parallel"),
                                QStringLiteral("200"),
                                QStringLiteral("--save"),
                                QStringLiteral("end"),
                                QStringLiteral("-o"),
                                out};

    std::vector<double> autoMs;
    std::vector<double> prefixedMs;
    int found = 0;
    int working = 0;
    for (int i = 0; i < Runs; ++i) {
        writeFile(list, bare);
        autoMs.push_back(runCheck(QStringList(common) << QStringLiteral("--kind") << QStringLiteral("auto") << list));
        const QByteArray results = readFile(out);
        found = int(results.count("://127.0.0.1\t"));
        working = int(results.count("\tanonymous\t"));
        writeFile(list, prefixed);
        prefixedMs.push_back(runCheck(QStringList(common) << list));
    }
    const double autoMedian = median(autoMs);
    const double prefixedMedian = median(prefixedMs);
    printHeading(QStringLiteral("vandrel-check: %1 entries, a third each HTTP, SOCKS5, SOCKS4, --parallel 200, "
                                "median of %2")
                     .arg(Entries)
                     .arg(Runs));
    printLine(QStringLiteral("kinds found, anonymous (--kind auto)"),
              QStringLiteral("%1 of %3, %2 of %3").arg(found).arg(working).arg(Entries));
    printLine(QStringLiteral("--kind auto wall time"), milliseconds(autoMedian));
    printLine(QStringLiteral("schemes written in wall time"), milliseconds(prefixedMedian));
    printLine(QStringLiteral("--kind auto / schemes written in"), ratio(autoMedian, prefixedMedian, 2.0));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return benchMain<QCoreApplication>("bench_kinds", argc, argv, run);
}
