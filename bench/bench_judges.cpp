// vandrel-check over two test pages, one of which stops for 2 s in the
// middle of the run, all on 127.0.0.1:
//
// - 2,000 entries, 200 that work (through a real tinyproxy), 800 that refuse
//   and 1,000 that accept and never answer, with --timeout 2 --parallel 500
//   and a canary every half second: the wall time with both pages up, and
//   with the second stopped for 2 s once it has served a quarter of its
//   share of the working proxies; every working proxy must be found in both,
//   and the outage may cost at most its own length.
//
//   bench_judges
//
// The pages and the silent listeners are served by this process's own event
// loop while it waits for the child.

#include "backloglistener.h"
#include "benchmain.h"
#include "loopbackhttpserver.h"
#include "programrun.h"
#include "report.h"
#include "timing.h"
#include "tinyproxyprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int Runs = 3;
constexpr int OutageMs = 2000;
constexpr QByteArrayView KeyPhrase = "Proxy judge page";

int countVerdicts(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count("\tanonymous\t"));
}

// A page that counts the proxies' requests and, when told, stops listening
// for a while once it has seen so many.
struct OutagePage
{
    OutagePage()
        : server([this](const HttpRequest &request) {
            if (!request.header("Via").isEmpty() && ++proxied == stopAfter)
                QTimer::singleShot(0, &server, [this] {
                    server.pause();
                    QTimer::singleShot(OutageMs, &server, [this] { server.resume(); });
                });
            return LoopbackHttpServer::echoPage(KeyPhrase.toByteArray())(request);
        })
    {
    }

    int proxied = 0;
    int stopAfter = -1; // never
    LoopbackHttpServer server;
};

double checkOnce(bool outage, const QByteArray &proxyPort, const QTemporaryDir &folder, int &anonymous)
{
    OutagePage first;
    OutagePage second;
    if (!first.server.listen() || !second.server.listen())
        throw std::runtime_error("the test pages cannot listen on 127.0.0.1");
    // Of its 100 working proxies, after 25.
    if (outage)
        second.stopAfter = 25;
    BacklogListener silent(4096);
    if (!silent.listen())
        throw std::runtime_error("the silent listener cannot listen on 127.0.0.1");
    const QByteArray refused = QByteArray::number(refusedLoopbackPort());
    QByteArray text;
    // One in ten works, at even and odd places by turns, so that the pages'
    // turn gives each page its half of them.
    for (int i = 0; i < 2000; ++i) {
        const int kind = i % 20;
        const bool works = kind == 0 || kind == 11;
        const bool refuses = (kind >= 1 && kind <= 4) || (kind >= 12 && kind <= 15);
        text += "127.0.0.1\t" + (works ? proxyPort : refuses ? refused : silent.portText()) + "\r\n";
    }
    const QString list = folder.filePath(QStringLiteral("judges.txt"));
    const QString out = folder.filePath(QStringLiteral("judges-out.txt"));
    writeFile(list, text);
    const ProgramRun run =
        runProgram(QStringLiteral(VANDREL_CHECK_PROGRAM),
                   {QStringLiteral("--no-settings"), QStringLiteral("-q"), QStringLiteral("-u"), first.server.url(),
                    QStringLiteral("-u"), second.server.url(), QStringLiteral("-k"), QString::fromLatin1(KeyPhrase),
                    QStringLiteral("--ip"), QString(), QStringLiteral("--canary"), QStringLiteral("0.5"),
                    QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("--parallel"),
                    QStringLiteral("500"), QStringLiteral("-o"), out, list});
    if (!run.completed())
        throw std::runtime_error("vandrel-check did not complete the run over two pages");
    if (outage && second.stopAfter > second.proxied)
        throw std::runtime_error("the second page never stopped: it served too few proxies");
    anonymous = countVerdicts(out);
    return run.ms;
}

int run()
{
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    TinyProxyProcess tinyproxy;
    tinyproxy.setQuietLog(true);
    if (!tinyproxy.start())
        throw std::runtime_error("tinyproxy: " + tinyproxy.errorString().toStdString());
    const QByteArray proxyPort = QByteArray::number(tinyproxy.port());

    std::vector<double> upMs;
    std::vector<double> outageMs;
    int upFound = 0;
    int outageFound = 200;
    for (int i = 0; i < Runs; ++i) {
        int found = 0;
        upMs.push_back(checkOnce(false, proxyPort, folder, found));
        upFound = found;
        outageMs.push_back(checkOnce(true, proxyPort, folder, found));
        outageFound = std::min(outageFound, found);
    }
    const double up = median(upMs);
    const double down = median(outageMs);
    printHeading(QStringLiteral("vandrel-check: 2000 entries (200 work, 800 refuse, 1000 silent) over two test pages, "
                                "--timeout 2 --parallel 500 --canary 0.5, median of %1")
                     .arg(Runs));
    printLine(QStringLiteral("anonymous, both pages up"), QStringLiteral("%1 of 200").arg(upFound));
    printLine(QStringLiteral("anonymous, one down 2 s (fewest of the runs)"),
              QStringLiteral("%1 of 200 %2")
                  .arg(outageFound)
                  .arg(outageFound == 200 ? QStringLiteral("OK") : QStringLiteral("LOST")));
    printLine(QStringLiteral("wall time, both pages up"), milliseconds(up));
    printLine(QStringLiteral("wall time, one page down for 2 s"), milliseconds(down));
    printLine(QStringLiteral("outage's cost / outage"), ratio(down - up, OutageMs, 1.0));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return benchMain<QCoreApplication>("bench_judges", argc, argv, run);
}
