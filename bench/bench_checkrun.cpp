// Times a check run of 500 probes through a real tinyproxy on loopback to a
// local judge page, against curl fetching the same 500 URLs through the same
// proxy: once as one curl process, once as 500 curl processes.
//
//   bench_checkrun
//
// Everything stays on 127.0.0.1. The judge page is served from its own
// thread, so it takes no time from the run or from curl.

#include "command.h"
#include "core/checkrun.h"
#include "core/checksession.h"
#include "core/listfile.h"
#include "core/proxytable.h"
#include "loopbackhttpserver.h"
#include "report.h"
#include "timing.h"
#include "tinyproxyprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

using vandrel::CheckRun;
using vandrel::ProxyTable;

namespace {

constexpr int Probes = 500;
constexpr int Runs = 3;
constexpr double TargetRatio = 1.3;
constexpr QByteArrayView KeyPhrase = "Proxy judge page";

// The judge page on a thread of its own.
class JudgeThread
{
public:
    JudgeThread()
    {
        thread_.start();
        server_ = new LoopbackHttpServer(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
        server_->moveToThread(&thread_);
        bool listening = false;
        QMetaObject::invokeMethod(
            server_, [&] { listening = server_->listen(); }, Qt::BlockingQueuedConnection);
        if (!listening)
            throw std::runtime_error("the judge page cannot listen on 127.0.0.1");
    }
    ~JudgeThread()
    {
        QMetaObject::invokeMethod(
            server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QString url(int n) const { return server_->url(QStringLiteral("/judge/%1").arg(n)); }

private:
    QThread thread_;
    LoopbackHttpServer *server_ = nullptr;
};

double timeCheckRun(const JudgeThread &judge, const QByteArray &proxyPort, const QString &listPath, int *anonymous)
{
    vandrel::CheckSession session;
    ProxyTable table;
    for (int i = 0; i < Probes; ++i)
        table.appendRow("127.0.0.1", proxyPort);
    session.setTable(std::move(table));
    session.setOutputFile(listPath);
    CheckRun run(session);
    vandrel::RunOptions settings;
    settings.probe = {vandrel::TestMode::Proxy, judge.url(0), KeyPhrase.toByteArray(), "bench.invalid", "192.0.2.1"};
    settings.policy = vandrel::SavePolicy::EndAll;

    QEventLoop loop;
    QObject::connect(&run, &CheckRun::finished, &loop, &QEventLoop::quit);
    const double ms = timeMs([&] {
        run.start(settings);
        loop.exec();
    });
    *anonymous = 0;
    for (int i = 0; i < Probes; ++i)
        *anonymous += session.table().cell(i, ProxyTable::Verdict) == "anonymous";
    return ms;
}

int run()
{
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");

    JudgeThread judge;
    TinyProxyProcess tinyproxy;
    if (!tinyproxy.start())
        throw std::runtime_error("tinyproxy: " + tinyproxy.errorString().toStdString());
    const QByteArray proxyPort = QByteArray::number(tinyproxy.port());
    const QString proxy = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(proxyPort);

    // One curl for all URLs: HTTP/1.0 and "Connection: close", so every fetch
    // opens its own connection through the proxy, as a probe does.
    const QString config = folder.filePath(QStringLiteral("urls.curl"));
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the curl config");
        for (int i = 0; i < Probes; ++i)
            file.write("url = \"" + judge.url(i).toUtf8() + "\"\noutput = \"/dev/null\"\n");
    }
    const QStringList common = {QStringLiteral("--silent"),
                                QStringLiteral("--fail"),
                                QStringLiteral("--http1.0"),
                                QStringLiteral("--noproxy"),
                                QString(),
                                QStringLiteral("--proxy"),
                                proxy,
                                QStringLiteral("--header"),
                                QStringLiteral("Connection: close")};
    const Command oneCurl(QStringLiteral("curl"), common + QStringList{QStringLiteral("--config"), config});
    std::vector<Command> manyCurls;
    for (int i = 0; i < Probes; ++i)
        manyCurls.emplace_back(
            QStringLiteral("curl"),
            common + QStringList{QStringLiteral("--output"), QStringLiteral("/dev/null"), judge.url(i)});

    const QString listPath = folder.filePath(QStringLiteral("list.txt"));
    std::vector<double> runMs, oneMs, manyMs;
    int anonymous = 0;
    for (int i = 0; i < Runs; ++i) {
        runMs.push_back(timeCheckRun(judge, proxyPort, listPath, &anonymous));
        oneMs.push_back(timeMs([&] { oneCurl.run(); }));
        manyMs.push_back(timeMs([&] {
            for (const Command &c : manyCurls)
                c.run();
        }));
    }
    const double checkRun = median(runMs);
    const double one = median(oneMs);
    const double many = median(manyMs);
    const auto perProbe = [](double ms) {
        return QStringLiteral("%1 ms a fetch, %2 in all (median of %3)")
            .arg(ms / Probes, 0, 'f', 3)
            .arg(milliseconds(ms))
            .arg(Runs);
    };

    printHeading(QStringLiteral("Check run: %1 probes through tinyproxy, \"End of all\"").arg(Probes));
    printLine(QStringLiteral("anonymous verdicts"), QStringLiteral("%1 of %2").arg(anonymous).arg(Probes));
    printLine(QStringLiteral("core CheckRun"), perProbe(checkRun));
    printLine(QStringLiteral("one curl, %1 URLs").arg(Probes), perProbe(one));
    printLine(QStringLiteral("%1 curl processes").arg(Probes), perProbe(many));
    printLine(QStringLiteral("core / one curl"), ratio(checkRun, one, TargetRatio));
    printLine(QStringLiteral("core / %1 curls").arg(Probes),
              QStringLiteral("%1x").arg(many > 0 ? checkRun / many : 0.0, 0, 'f', 2));
    if (anonymous != Probes)
        throw std::runtime_error("not every probe came back anonymous");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_checkrun: %s\n", e.what());
        return 1;
    }
}
