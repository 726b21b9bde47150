// Check runs against the plain tools and their own bounds, all on 127.0.0.1:
//
// - 2,000 probes one after another through a real tinyproxy to a local judge
//   page, by the core's CheckRun and by the main window, against one curl
//   process fetching the same 2,000 URLs through the same proxy;
// - 2,000 entries side by side, 500 in flight with a 2 s time-out: 200 that
//   work, 800 that refuse, 1,000 that accept and never answer, against the
//   bound 1,000 x 2 s / 500 = 4 s;
// - 10,000 silent entries in flight at once with a 5 s time-out: memory per
//   probe and processor time while they wait, without live times and with
//   them (the Time cells counting up in a table view, as the window runs).
//
//   bench_checkrun [one-after-another] [side-by-side] [many-silent]
//
// runs the parts named, all of them when none is.
//
// The judge page is served from its own thread, so it takes no time from the
// run or from curl. The window runs under the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "backloglistener.h"
#include "command.h"
#include "core/check/checkrun.h"
#include "core/check/listfileoutput.h"
#include "core/check/tablewriter.h"
#include "core/list/checksession.h"
#include "core/list/listfile.h"
#include "core/list/proxytable.h"
#include "core/system/platform.h"
#include "gui/filenameedit.h"
#include "gui/formstart.h"
#include "gui/proxytablemodel.h"
#include "gui/proxytableview.h"
#include "judgethread.h"
#include "loopbackhttpserver.h"
#include "peakmemory.h"
#include "processusage.h"
#include "report.h"
#include "requestsheard.h"
#include "timing.h"
#include "tinyproxyprocess.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using vandrel::CheckRun;
using vandrel::CheckSession;
using vandrel::ProxyTable;

namespace {

constexpr int Probes = 2000;
constexpr int Runs = 3;
constexpr double CoreTarget = 1.1;
constexpr double WindowTarget = 1.3;
constexpr QByteArrayView KeyPhrase = "Proxy judge page";

vandrel::ProbeInput probeInput(const JudgeThread &judge)
{
    return {vandrel::TestMode::Proxy, judge.url(0), KeyPhrase.toByteArray(), "bench.invalid", "192.0.2.1"};
}

// What every run here is given: probes of the judge page, up to `parallel` in flight, each given `timeout`
// (0 for none).
vandrel::RunOptions runOptions(const JudgeThread &judge, int parallel = 1, std::chrono::milliseconds timeout = {})
{
    vandrel::RunOptions options;
    options.probe = probeInput(judge);
    options.parallel = parallel;
    options.timeout = timeout;
    return options;
}

// Counts the probes of `run` that time out into `*timeouts`.
void countTimeouts(CheckRun &run, int *timeouts)
{
    QObject::connect(&run, &CheckRun::rowFinished, [timeouts](const vandrel::ProbeResult &result) {
        *timeouts += result.failure == vandrel::ProbeFailure::Timeout;
    });
}

// Runs `run` to its end with `options`; the wall time in milliseconds.
double runToEnd(CheckRun &run, const vandrel::RunOptions &options)
{
    QEventLoop loop;
    const auto connection = QObject::connect(&run, &CheckRun::finished, &loop, &QEventLoop::quit);
    const double ms = timeMs([&] {
        run.start(options);
        loop.exec();
    });
    QObject::disconnect(connection);
    return ms;
}

int countVerdicts(const ProxyTable &table, QByteArrayView verdict)
{
    int count = 0;
    for (qsizetype row = 0; row < table.rowCount(); ++row)
        count += table.cell(row, ProxyTable::Verdict) == verdict;
    return count;
}

double timeCoreRun(const JudgeThread &judge, const QByteArray &proxyPort, const QString &listPath, int *anonymous)
{
    CheckSession session;
    ProxyTable table;
    for (int i = 0; i < Probes; ++i)
        table.appendRow("127.0.0.1", proxyPort);
    session.setTable(std::move(table));
    session.setOutputFile(listPath);
    CheckRun run(session);
    // The window's outputs: the cells, and the list saved once at the end.
    vandrel::TableWriter writer(session.table());
    vandrel::ListFileOutput list(session, {vandrel::SavePolicy::When::EndAll, 0});
    run.addOutput(&writer);
    run.addOutput(&list);
    const double ms = runToEnd(run, runOptions(judge));
    *anonymous = countVerdicts(session.table(), "anonymous");
    return ms;
}

// The pointer on `button`, as a user's who clicks it, once `away` has been
// told it left (on a display with a pointer; at most a second).
void pointAt(QWidget *button, QWidget *away)
{
    QCursor::setPos(button->mapToGlobal(button->rect().center()));
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!away->underMouse())
            loop.quit();
    });
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    poll.start(10);
    if (away->underMouse())
        loop.exec();
}

// The window as a user drives it: the list named in FRes, "End of all",
// the pointer on Start and a click, and the run to its end.
double timeWindowRun(const JudgeThread &judge, const QByteArray &proxyPort, const QString &listPath, int *anonymous)
{
    QByteArray text;
    for (int i = 0; i < Probes; ++i)
        text += "127.0.0.1\t" + proxyPort + "\r\n";
    QFile file(listPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw std::runtime_error("cannot write the list file");
    file.close();

    TFormStart form;
    form.show();
    form.EURL->setText(judge.url(0));
    form.EKey->setText(QString::fromLatin1(KeyPhrase));
    form.EIP->setText(QStringLiteral("192.0.2.1"));
    form.EHostName->setText(QStringLiteral("bench.invalid"));
    form.RBEndAll->setChecked(true);
    form.FRes->setText(listPath);
    QApplication::processEvents();
    pointAt(form.BStartStop, form.SGProxy->viewport());
    QEventLoop loop;
    QObject::connect(form.checkRun(), &CheckRun::finished, &loop, &QEventLoop::quit);
    const double ms = timeMs([&] {
        form.BStartStop->click();
        loop.exec();
    });
    *anonymous = countVerdicts(form.session()->table(), "anonymous");
    form.RBEachTest->setChecked(true); // the settings file goes back to its defaults
    return ms;
}

void oneAfterAnother(const JudgeThread &judge, const QByteArray &proxyPort, const QTemporaryDir &folder)
{
    const QString proxy = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(proxyPort);
    // One curl for the probes' own URL, as many times: HTTP/1.0, no
    // keep-alive, so every fetch opens its own connection through the same
    // tinyproxy to the same page, as a probe does.
    const QString config = folder.filePath(QStringLiteral("urls.curl"));
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the curl config");
        for (int i = 0; i < Probes; ++i)
            file.write("url = \"" + judge.url(0).toUtf8() + "\"\noutput = \"/dev/null\"\n");
    }
    const Command oneCurl(QStringLiteral("curl"),
                          {QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("-0"),
                           QStringLiteral("--no-keepalive"), QStringLiteral("--noproxy"), QString(),
                           QStringLiteral("--proxy"), proxy, QStringLiteral("--header"),
                           QStringLiteral("Connection: close"), QStringLiteral("--config"), config});

    const QString listPath = folder.filePath(QStringLiteral("list.txt"));
    std::vector<double> coreMs, windowMs, curlMs;
    int coreAnonymous = 0;
    int windowAnonymous = 0;
    for (int i = 0; i < Runs; ++i) {
        coreMs.push_back(timeCoreRun(judge, proxyPort, listPath, &coreAnonymous));
        windowMs.push_back(timeWindowRun(judge, proxyPort, listPath, &windowAnonymous));
        curlMs.push_back(timeMs([&] { oneCurl.run(); }));
    }
    const double core = median(coreMs);
    const double window = median(windowMs);
    const double curl = median(curlMs);
    const auto perProbe = [](double ms) {
        return QStringLiteral("%1 ms a fetch, %2 in all (median of %3)")
            .arg(ms / Probes, 0, 'f', 3)
            .arg(milliseconds(ms))
            .arg(Runs);
    };

    printHeading(QStringLiteral("Check run: %1 probes one after another through tinyproxy").arg(Probes));
    printLine(QStringLiteral("anonymous verdicts"),
              QStringLiteral("core %1, window %2 of %3").arg(coreAnonymous).arg(windowAnonymous).arg(Probes));
    printLine(QStringLiteral("core CheckRun"), perProbe(core));
    printLine(QStringLiteral("window"), perProbe(window));
    printLine(QStringLiteral("one curl, the same URL %1 times").arg(Probes), perProbe(curl));
    printLine(QStringLiteral("core / one curl"), ratio(core, curl, CoreTarget));
    printLine(QStringLiteral("window / one curl"), ratio(window, curl, WindowTarget));
    if (coreAnonymous != Probes || windowAnonymous != Probes)
        throw std::runtime_error("not every probe came back anonymous");
}

void sideBySide(const JudgeThread &judge, const QByteArray &proxyPort, const QTemporaryDir &folder)
{
    constexpr int Entries = 2000;
    constexpr int InFlight = 500;
    constexpr auto Timeout = 2s;
    constexpr double BoundMs = 1000.0 * 2000.0 / InFlight;
    BacklogListener silent(4096);
    if (!silent.listen())
        throw std::runtime_error("the silent listener cannot listen on 127.0.0.1");
    const QByteArray refused = QByteArray::number(refusedLoopbackPort());

    // Every tenth works, four in ten refuse, half never answer.
    ProxyTable table;
    for (int i = 0; i < Entries; ++i) {
        const int kind = i % 10;
        table.appendRow("127.0.0.1", kind == 0 ? proxyPort : kind <= 4 ? refused : silent.portText());
    }
    CheckSession session;
    session.setTable(std::move(table));
    session.setOutputFile(folder.filePath(QStringLiteral("mixed.txt")));
    CheckRun run(session);
    // The window's outputs: the cells, and the list saved once at the end.
    vandrel::TableWriter writer(session.table());
    vandrel::ListFileOutput list(session, {vandrel::SavePolicy::When::EndAll, 0});
    run.addOutput(&writer);
    run.addOutput(&list);
    int timeouts = 0;
    countTimeouts(run, &timeouts);
    const double ms = runToEnd(run, runOptions(judge, InFlight, Timeout));
    const int anonymous = countVerdicts(session.table(), "anonymous");

    printHeading(QStringLiteral("Check run: %1 entries, %2 in flight, %3 s time-out")
                     .arg(Entries)
                     .arg(InFlight)
                     .arg(Timeout.count()));
    printLine(QStringLiteral("anonymous, timed out"),
              QStringLiteral("%1 of 200, %2 of 1000").arg(anonymous).arg(timeouts));
    printLine(QStringLiteral("in flight at most"), QString::number(run.parallel()));
    printLine(QStringLiteral("wall time"), milliseconds(ms));
    printLine(QStringLiteral("wall time / 4 s bound"), ratio(ms, BoundMs, 1.25));
    printLine(QStringLiteral("probes a second"), QString::number(Entries * 1000.0 / ms, 'f', 0));
    printLine(QStringLiteral("peak memory of the process"), mebibytes(peakMemoryBytes()));
    if (anonymous != 200 || timeouts != 1000)
        throw std::runtime_error("the mixed run did not give 200 anonymous and 1000 time-outs");
}

// What one run of silent entries shows.
struct SilentRun
{
    int parallel = 0;
    int timeouts = 0;
    double wallMs = 0;
    double memoryPerProbe = 0;
    double cpuWaitingMs = 0;
    double wallWaitingMs = 0; // 0: the wait was never seen
    QString waitFrom;         // the moment the wait is taken from
};

// `entries` entries that each connect to a listener that never answers, all
// in flight at once with `timeout`, on listeners of their own (a run's
// connections stay in their backlogs). With `liveTimes` the Time cells count
// up in a table view as the window's do.
SilentRun silentRun(const JudgeThread &judge, const QTemporaryDir &folder, int entries,
                    std::chrono::milliseconds timeout, bool liveTimes)
{
    // Each listener's backlog holds some 4,000 connections.
    std::vector<std::unique_ptr<BacklogListener>> listeners;
    QList<quint16> ports;
    for (int i = 0; i < 3; ++i) {
        listeners.push_back(std::make_unique<BacklogListener>(4096));
        if (!listeners.back()->listen())
            throw std::runtime_error("a silent listener cannot listen on 127.0.0.1");
        ports.append(listeners.back()->port());
    }
    ProxyTable table;
    for (int i = 0; i < entries; ++i)
        table.appendRow("127.0.0.1", listeners[size_t(i) % listeners.size()]->portText());
    CheckSession session;
    session.setTable(std::move(table));
    session.setOutputFile(folder.filePath(QStringLiteral("silent.txt")));
    CheckRun run(session);
    // The window's outputs: the cells, and the list saved once at the end.
    vandrel::TableWriter writer(session.table());
    vandrel::ListFileOutput list(session, {vandrel::SavePolicy::When::EndAll, 0});
    run.addOutput(&writer);
    run.addOutput(&list);
    // With live times the cells are shown as the window shows them: a model
    // told every change, in the window's own table view.
    std::unique_ptr<TProxyTableModel> model;
    std::unique_ptr<TProxyTableView> view;
    if (liveTimes) {
        model = std::make_unique<TProxyTableModel>(session);
        QObject::connect(&writer, &vandrel::TableWriter::cellChanged, model.get(), &TProxyTableModel::cellChanged);
        QObject::connect(
            &writer, &vandrel::TableWriter::timeCellsChanged, model.get(),
            [&model](qsizetype first, qsizetype last) { model->cellsChanged(first, last, ProxyTable::Time); });
        view = std::make_unique<TProxyTableView>();
        view->setModel(model.get());
        view->resize(640, 480);
        view->show();
    }

    SilentRun figures;
    const qint64 before = currentMemoryBytes().value_or(0);
    qint64 during = 0;
    countTimeouts(run, &figures.timeouts);
    // The probes only wait from the moment every request has reached its
    // listener (the last probe's start is not that moment: libcurl still
    // sends the requests a good while after it) to the first time-out. The
    // system's socket table is read before the wait, not during it, and not
    // too often: each reading holds the loop for tens of milliseconds.
    QElapsedTimer wall;
    double cpuAtStart = 0;
    int started = 0;
    QTimer poll;
    poll.setInterval(500);
    const auto beginWait = [&] {
        poll.stop();
        during = currentMemoryBytes().value_or(0);
        cpuAtStart = cpuTimeMs().value_or(0);
        wall.start();
    };
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (const std::optional<qsizetype> heard = requestsHeard(ports); !heard || *heard >= entries) {
            figures.waitFrom =
                heard ? QStringLiteral("every request heard") : QStringLiteral("300 ms after the last start");
            beginWait();
        }
    });
    QObject::connect(&run, &CheckRun::rowStarted, [&](qsizetype) {
        if (++started < entries)
            return;
        if (requestsHeard(ports))
            poll.start();
        else
            QTimer::singleShot(300, [&] {
                figures.waitFrom = QStringLiteral("300 ms after the last start");
                beginWait();
            });
    });
    QObject::connect(&run, &CheckRun::rowFinished, [&](const vandrel::ProbeResult &) {
        poll.stop();
        if (figures.wallWaitingMs > 0 || !wall.isValid())
            return;
        figures.cpuWaitingMs = cpuTimeMs().value_or(0) - cpuAtStart;
        figures.wallWaitingMs = double(wall.elapsed());
    });
    vandrel::RunOptions options = runOptions(judge, entries, timeout);
    options.liveTimes = liveTimes;
    figures.wallMs = runToEnd(run, options);
    figures.parallel = run.parallel();
    figures.memoryPerProbe = double(during - before) / run.parallel();
    return figures;
}

QString waitingShare(const SilentRun &run)
{
    if (run.wallWaitingMs <= 0)
        return QStringLiteral("not measured: the first time-out came before every request was heard OVER");
    const double share = run.cpuWaitingMs / run.wallWaitingMs * 100.0;
    return QStringLiteral("%1% of one core over %2 from %3 (target under 5%) %4")
        .arg(share, 0, 'f', 2)
        .arg(milliseconds(run.wallWaitingMs), run.waitFrom)
        .arg(share < 5.0 ? QStringLiteral("OK") : QStringLiteral("OVER"));
}

void manySilent(const JudgeThread &judge, const QTemporaryDir &folder)
{
    constexpr int Entries = 10000;
    constexpr auto Timeout = 5s;
    const SilentRun core = silentRun(judge, folder, Entries, Timeout, false);
    const SilentRun live = silentRun(judge, folder, Entries, Timeout, true);

    printHeading(
        QStringLiteral("Check run: %1 silent entries in flight, %2 s time-out").arg(Entries).arg(Timeout.count()));
    printLine(QStringLiteral("in flight at most"), QString::number(core.parallel));
    printLine(QStringLiteral("timed out"), QStringLiteral("%1 of %2").arg(core.timeouts).arg(Entries));
    printLine(QStringLiteral("wall time"), milliseconds(core.wallMs));
    printLine(QStringLiteral("memory a probe in flight"),
              QStringLiteral("%1 KiB (target within 64 KiB) %2")
                  .arg(core.memoryPerProbe / 1024.0, 0, 'f', 1)
                  .arg(core.memoryPerProbe <= 64 * 1024 ? QStringLiteral("OK") : QStringLiteral("OVER")));
    printLine(QStringLiteral("processor while waiting"), waitingShare(core));
    printLine(QStringLiteral("the same with live times (timed out)"),
              QStringLiteral("%1 of %2").arg(live.timeouts).arg(Entries));
    printLine(QStringLiteral("processor while waiting, live times"), waitingShare(live));
}

int run(const QStringList &parts)
{
    const auto wanted = [&parts](const QString &part) { return parts.isEmpty() || parts.contains(part); };
    vandrel::raiseOpenFileLimit();
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");

    const JudgeThread judge(KeyPhrase.toByteArray());
    TinyProxyProcess tinyproxy;
    // Eight log lines a request would make tinyproxy's disk the measure.
    tinyproxy.setQuietLog(true);
    if (!tinyproxy.start())
        throw std::runtime_error("tinyproxy: " + tinyproxy.errorString().toStdString());
    const QByteArray proxyPort = QByteArray::number(tinyproxy.port());

    if (wanted(QStringLiteral("one-after-another")))
        oneAfterAnother(judge, proxyPort, folder);
    if (wanted(QStringLiteral("side-by-side")))
        sideBySide(judge, proxyPort, folder);
    if (wanted(QStringLiteral("many-silent")))
        manySilent(judge, folder);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The window's settings stay in a folder of their own, never the
    // user's, and start afresh every time.
    const QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/vandrel-bench-settings-XXXXXX"));
    if (!settings.isValid()) {
        std::fprintf(stderr, "bench_checkrun: cannot create a temporary folder\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    const QApplication app(argc, argv);
    try {
        return run(QCoreApplication::arguments().mid(1));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_checkrun: %s\n", e.what());
        return 1;
    }
}
