// Signed pages and proxy credentials as vandrel-check meets them, all on
// 127.0.0.1 with the built vandrel-judge as the test page:
//   - 2,000 mixed entries (a third each through tinyproxy, microsocks and
//     dante, schemes written in), --parallel 200, with --judge-secret-file
//     against without (target: signed at most 1.1x the unsigned time);
//   - 1,000 entries without schemes, --kind auto, signed against unsigned
//     (the same target);
//   - 1,000 entries with credentials through a squid asking for Digest,
//     against one asking for Basic: libcurl asks the proxy first which
//     method it takes, so both cost a round trip more than a fetch without
//     credentials, and Digest the hashing besides.
//
//   bench_signed

#include "benchmain.h"
#include "danteprocess.h"
#include "judgeprocess.h"
#include "microsocksprocess.h"
#include "programrun.h"
#include "report.h"
#include "squidprocess.h"
#include "timing.h"
#include "tinyproxyprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr int Runs = 5;
const QByteArray Key = "Vandrel judge page";

double runCheck(const QStringList &arguments)
{
    const ProgramRun run = runProgram(QStringLiteral(VANDREL_CHECK_PROGRAM), arguments);
    if (!run.completed())
        throw std::runtime_error("vandrel-check did not complete its run");
    return run.ms;
}

struct Timed
{
    double ms = 0;
    int working = 0;
};

// Runs `first` and `second` on `entries` by turns, Runs times each, so that
// a busy moment of the machine falls on both alike: their medians, and the
// working entries of the last run of each.
std::pair<Timed, Timed> byTurns(const QStringList &first, const QStringList &second, const QString &list,
                                const QByteArray &entries, const QString &out)
{
    std::vector<double> firstMs;
    std::vector<double> secondMs;
    Timed a;
    Timed b;
    const auto working = [&out] {
        const QByteArray results = readFile(out);
        return int(results.count("\tanonymous\t") + results.count("\tnon-anonymous\t"));
    };
    for (int i = 0; i < Runs; ++i) {
        writeFile(list, entries);
        firstMs.push_back(runCheck(first));
        a.working = working();
        writeFile(list, entries);
        secondMs.push_back(runCheck(second));
        b.working = working();
    }
    a.ms = median(firstMs);
    b.ms = median(secondMs);
    return {a, b};
}

int run()
{
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    const QString secretFile = folder.filePath(QStringLiteral("judge.secret"));
    writeFile(secretFile, "a benchmark's secret, 32 bytes ok\n");
    JudgeProcess judge;
    // Every proxy reaches the judge from one address, 200 at once.
    if (!judge.start({QStringLiteral("--secret-file"), secretFile, QStringLiteral("--quiet"),
                      QStringLiteral("--per-address"), QStringLiteral("1024")}))
        throw std::runtime_error("vandrel-judge: " + judge.errorString().toStdString());
    TinyProxyProcess tinyproxy;
    tinyproxy.setQuietLog(true);
    MicrosocksProcess microsocks;
    DanteProcess dante;
    SquidProcess basic;
    basic.requireCredentials(SquidProcess::Auth::Basic, "bench", "b3nch-pw");
    SquidProcess digest;
    digest.requireCredentials(SquidProcess::Auth::Digest, "bench", "b3nch-pw");
    for (ServerProcess *server :
         std::initializer_list<ServerProcess *>{&tinyproxy, &microsocks, &dante, &basic, &digest}) {
        if (!server->start())
            throw std::runtime_error(server->errorString().toStdString());
    }

    const QString list = folder.filePath(QStringLiteral("list.txt"));
    const QString out = folder.filePath(QStringLiteral("out.txt"));
    const QString url = QStringLiteral("http://%1:%2/").arg(judge.address().toString()).arg(judge.port());
    const QStringList common = {QStringLiteral("--no-settings"),
                                QStringLiteral("--ip"),
                                QStringLiteral("10.99.99.99"),
                                QStringLiteral("-q"),
                                QStringLiteral("-u"),
                                url,
                                QStringLiteral("-k"),
                                QString::fromLatin1(Key),
                                QStringLiteral("--parallel"),
                                QStringLiteral("200"),
                                QStringLiteral("--save"),
                                QStringLiteral("end"),
                                QStringLiteral("-o"),
                                out};
    const QStringList secret = {QStringLiteral("--judge-secret-file"), secretFile};

    QByteArray mixed;
    QByteArray bare;
    const struct
    {
        QByteArray scheme;
        quint16 port;
    } servers[] = {{"http://", tinyproxy.port()}, {"socks5://", microsocks.port()}, {"socks4://", dante.port()}};
    for (int i = 0; i < 2000; ++i) {
        const auto &server = servers[i % 3];
        const QByteArray entry = "127.0.0.1\t" + QByteArray::number(server.port) + "\r\n";
        mixed += server.scheme + entry;
        if (i < 1000)
            bare += entry;
    }

    const auto [plainMixed, signedMixed] =
        byTurns(QStringList(common) << list, QStringList(common) << secret << list, list, mixed, out);
    const QStringList autoKind = {QStringLiteral("--kind"), QStringLiteral("auto")};
    const auto [plainAuto, signedAuto] = byTurns(QStringList(common) << autoKind << list,
                                                 QStringList(common) << autoKind << secret << list, list, bare, out);

    const auto credentialed = [](quint16 port) {
        QByteArray entries;
        for (int i = 0; i < 1000; ++i)
            entries += "bench:b3nch-pw@127.0.0.1\t" + QByteArray::number(port) + "\r\n";
        return entries;
    };
    // The same list but for the port: one file for Basic, one for Digest.
    const QString digestList = folder.filePath(QStringLiteral("digest.txt"));
    writeFile(digestList, credentialed(digest.port()));
    const auto [viaBasic, viaDigest] =
        byTurns(QStringList(common) << list, QStringList(common) << digestList, list, credentialed(basic.port()), out);

    printHeading(QStringLiteral("vandrel-check with vandrel-judge, --parallel 200, median of %1").arg(Runs));
    printLine(QStringLiteral("2,000 mixed, working unsigned / signed"),
              QStringLiteral("%1, %2").arg(plainMixed.working).arg(signedMixed.working));
    printLine(QStringLiteral("2,000 mixed unsigned"), milliseconds(plainMixed.ms));
    printLine(QStringLiteral("2,000 mixed signed"), milliseconds(signedMixed.ms));
    printLine(QStringLiteral("signed / unsigned"), ratio(signedMixed.ms, plainMixed.ms, 1.1));
    printLine(QStringLiteral("1,000 --kind auto, working unsigned / signed"),
              QStringLiteral("%1, %2").arg(plainAuto.working).arg(signedAuto.working));
    printLine(QStringLiteral("1,000 --kind auto unsigned"), milliseconds(plainAuto.ms));
    printLine(QStringLiteral("1,000 --kind auto signed"), milliseconds(signedAuto.ms));
    printLine(QStringLiteral("--kind auto signed / unsigned"), ratio(signedAuto.ms, plainAuto.ms, 1.1));
    printLine(QStringLiteral("1,000 through squid, working Basic / Digest"),
              QStringLiteral("%1, %2").arg(viaBasic.working).arg(viaDigest.working));
    printLine(QStringLiteral("squid with Basic"), milliseconds(viaBasic.ms));
    printLine(QStringLiteral("squid with Digest"), milliseconds(viaDigest.ms));
    printLine(QStringLiteral("Digest / Basic"), ratio(viaDigest.ms, viaBasic.ms, 2.0));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return benchMain<QCoreApplication>("bench_signed", argc, argv, run);
}
