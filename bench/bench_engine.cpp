// vandrel-check's engine against the floor, the least a program can do for
// the same list (vandrel-floor: connect, one request line, read the answer,
// on bare epoll), all on loopback:
//
// - mixed: 100,000 entries, 1% working (the judge itself answers as the
//   proxy), 49% refusing, 50% silent, 5 s time-out, 10,000 in flight: wall
//   and processor time against the floor's (three runs each, in turn,
//   medians), the working found in each run, peak memory; and once each with the defaults (--parallel
//   auto) and on one engine (--threads 1), for what those do;
// - refusing: 10,000 refusing entries at the default settings (--parallel
//   auto, --threads auto) against the floor and Debian's proxycheck, both
//   given 1,000 at once (proxycheck -m 1000);
// - scaling: 1,000, 10,000 and 100,000 refusing entries at the default
//   settings (and 1,000,000 when VANDREL_BENCH_MILLION=1 is set): processor
//   time and peak memory an entry, medians of three runs;
// - hostile: 1,000 proxies that send pages without end, at --parallel 1000:
//   peak memory.
//
//   bench_engine [mixed] [mixedonce] [refusing] [scaling] [hostile]
//
// runs the parts named, all of them but mixedonce when none is. mixedonce is
// for working on the engine: the mixed list once through the floor and
// VANDREL_BENCH_MIXED_RUNS times (once unless set) through vandrel-check,
// with VANDREL_BENCH_MIXED_ENTRIES entries (100,000 unless set; the silent
// listeners in proportion; VANDREL_BENCH_MIXED_FLOOR=0 leaves the floor out). VANDREL_BENCH_WRAPPER, a
// command line (words split at spaces), runs vandrel-check under it in every
// part: "perf record -g -o check.data", say. The open-file limit is
// raised to its hard limit first; the children inherit it. The judge page
// runs on a thread of its own; each child's own processor time and peak
// memory come from GNU time.

#include "backloglistener.h"
#include "core/system/platform.h"
#include "engineload.h"
#include "judgethread.h"
#include "loopbackhttpserver.h"
#include "measuredrun.h"
#include "report.h"
#include "timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr QByteArrayView KeyPhrase = "Proxy judge page";
constexpr int Runs = 3;
constexpr int TimeoutSeconds = 5;
// What the floor is given against vandrel-check's defaults: as proxycheck.
constexpr int FloorParallel = 1000;

QString checkProgram()
{
    return QStringLiteral(VANDREL_CHECK_PROGRAM);
}

// Silent listeners, fresh for a run: each backlog holds some 4,000
// connections, and later attempts get no answer at all.
struct SilentListeners
{
    explicit SilentListeners(int count)
    {
        for (int i = 0; i < count; ++i) {
            listeners.push_back(std::make_unique<BacklogListener>(4096));
            if (!listeners.back()->listen())
                throw std::runtime_error("a silent listener cannot listen on 127.0.0.1");
        }
    }
    std::vector<quint16> ports() const
    {
        std::vector<quint16> all;
        for (const auto &listener : listeners)
            all.push_back(listener->port());
        return all;
    }
    std::vector<std::unique_ptr<BacklogListener>> listeners;
};

class Bench
{
public:
    Bench()
        : judge_(KeyPhrase.toByteArray())
    {
        if (!folder_.isValid())
            throw std::runtime_error("cannot create a temporary folder");
        refused_ = refusedLoopbackPort();
    }

    void mixed();
    void mixedOnce();
    void refusing();
    void scaling();
    void hostile();

private:
    QString path(const QString &name) const { return folder_.filePath(name); }
    LoadTargets targets(const SilentListeners *silent = nullptr) const
    {
        return {judge_.port(), refused_, silent ? silent->ports() : std::vector<quint16>{}};
    }
    // 0: the default.
    QStringList checkArguments(int parallel, int threads = 0) const;
    MeasuredRun check(const QString &list, const QStringList &more);
    MeasuredRun floor(const QString &list, int parallel);
    int countLines(const QString &file) const;

    JudgeThread judge_;
    const QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX")};
    quint16 refused_ = 0;
};

// As a user runs it for the figures: no settings, no direct fetch first, no
// own address, the results saved once, only the working ones written.
QStringList Bench::checkArguments(int parallel, int threads) const
{
    QStringList arguments{QStringLiteral("--no-settings"),
                          QStringLiteral("-q"),
                          QStringLiteral("--no-preflight"),
                          QStringLiteral("-u"),
                          judge_.url(0),
                          QStringLiteral("-k"),
                          QString::fromLatin1(KeyPhrase),
                          QStringLiteral("--ip"),
                          QString(),
                          QStringLiteral("--save"),
                          QStringLiteral("end"),
                          QStringLiteral("--only"),
                          QStringLiteral("working"),
                          QStringLiteral("--timeout"),
                          QString::number(TimeoutSeconds),
                          QStringLiteral("--connect-timeout"),
                          QString::number(TimeoutSeconds)};
    if (parallel > 0)
        arguments << QStringLiteral("--parallel") << QString::number(parallel);
    if (threads > 0)
        arguments << QStringLiteral("--threads") << QString::number(threads);
    return arguments;
}

MeasuredRun Bench::check(const QString &list, const QStringList &arguments)
{
    QStringList command = qEnvironmentVariable("VANDREL_BENCH_WRAPPER").split(u' ', Qt::SkipEmptyParts);
    command << checkProgram() << arguments << QStringLiteral("-o") << path(QStringLiteral("out.txt")) << list;
    MeasuredRun run = runMeasured(command.takeFirst(), command);
    if (!run.run.completed())
        throw std::runtime_error("vandrel-check did not complete a run");
    return run;
}

MeasuredRun Bench::floor(const QString &list, int parallel)
{
    MeasuredRun run = runMeasured(QStringLiteral(VANDREL_FLOOR_PROGRAM),
                                  {list, QString::number(parallel), QString::number(TimeoutSeconds * 1000),
                                   judge_.url(0), QString::fromLatin1(KeyPhrase)});
    if (!run.run.completed())
        throw std::runtime_error("vandrel-floor did not complete a run");
    return run;
}

int Bench::countLines(const QString &file) const
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count('\n'));
}

// "working N" of the floor's one line.
int floorWorking(const QByteArray &out)
{
    const QList<QByteArray> words = out.simplified().split(' ');
    const qsizetype at = words.indexOf("working");
    return at >= 0 ? words.value(at + 1).toInt() : -1;
}

QString seconds(double ms)
{
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 2);
}

void Bench::mixed()
{
    constexpr qsizetype Entries = 100000;
    constexpr int Parallel = 10000;
    constexpr int Working = int(Entries / 100);
    const QString list = path(QStringLiteral("mixed.txt"));

    // The floor and vandrel-check take turns, so that both see the same
    // machine, and each is judged by the median of its runs.
    std::vector<double> wall, cpu, floorWall, floorCpu;
    std::vector<int> found;
    std::optional<qint64> peak;
    MeasuredRun bare;
    for (int i = 0; i < Runs; ++i) {
        {
            const SilentListeners silent(8);
            writeLoadList(list, Entries, {}, targets(&silent));
            bare = floor(list, Parallel);
            floorWall.push_back(bare.run.ms);
            floorCpu.push_back(bare.cpuMs);
        }
        const SilentListeners silent(8);
        writeLoadList(list, Entries, {}, targets(&silent));
        const MeasuredRun run = check(list, checkArguments(Parallel));
        wall.push_back(run.run.ms);
        cpu.push_back(run.cpuMs);
        found.push_back(countLines(path(QStringLiteral("out.txt"))));
        peak = std::max(peak.value_or(0), run.peakBytes.value_or(0));
    }
    const auto once = [&](int parallel, int threads) {
        const SilentListeners silent(8);
        writeLoadList(list, Entries, {}, targets(&silent));
        const MeasuredRun run = check(list, checkArguments(parallel, threads));
        return QStringLiteral("%1, %2, %3 of %4 found, peak %5")
            .arg(seconds(run.run.ms), seconds(run.cpuMs))
            .arg(countLines(path(QStringLiteral("out.txt"))))
            .arg(Working)
            .arg(mebibytes(run.peakBytes));
    };
    const QString automatic = once(0, 0);
    const QString oneEngine = once(Parallel, 1);
    QStringList foundText;
    bool all = true;
    for (const int f : found) {
        foundText << QString::number(f);
        all = all && f == Working;
    }
    printHeading(QStringLiteral("Engine: %1 entries (1% working, 49% refusing, 50% silent), %2 s time-out, "
                                "--parallel %3; the floor and vandrel-check in turn, median of %4 each")
                     .arg(Entries)
                     .arg(TimeoutSeconds)
                     .arg(Parallel)
                     .arg(Runs));
    printLine(QStringLiteral("floor wall, processor"),
              QStringLiteral("%1, %2").arg(seconds(median(floorWall)), seconds(median(floorCpu))));
    printLine(QStringLiteral("floor working found (last run)"),
              QStringLiteral("%1 of %2").arg(floorWorking(bare.run.out)).arg(Working));
    printLine(QStringLiteral("vandrel-check wall, processor"),
              QStringLiteral("%1, %2").arg(seconds(median(wall)), seconds(median(cpu))));
    printLine(QStringLiteral("working found in each run"),
              QStringLiteral("%1 of %2 %3")
                  .arg(foundText.join(QStringLiteral(", ")))
                  .arg(Working)
                  .arg(all ? QStringLiteral("OK") : QStringLiteral("MISSED")));
    printLine(QStringLiteral("peak memory of vandrel-check"), mebibytes(peak));
    printLine(QStringLiteral("wall / floor"), ratio(median(wall), median(floorWall), 1.2));
    printLine(QStringLiteral("processor / floor"), ratio(median(cpu), median(floorCpu), 2.0));
    printLine(QStringLiteral("with the defaults (auto), once"), automatic);
    printLine(QStringLiteral("--threads 1, once"), oneEngine);
}

// The mixed list through the floor once and through vandrel-check
// VANDREL_BENCH_MIXED_RUNS times (once unless set), at a size of one's
// choice: for a profile, or for processor time while changing the engine.
void Bench::mixedOnce()
{
    bool ok = false;
    qsizetype entries = qEnvironmentVariable("VANDREL_BENCH_MIXED_ENTRIES").toLongLong(&ok);
    if (!ok || entries < 100)
        entries = 100000;
    const int runs = std::max(1, qEnvironmentVariable("VANDREL_BENCH_MIXED_RUNS").toInt());
    constexpr int Parallel = 10000;
    const int listeners = int((entries * 8 + 99999) / 100000);
    const QString list = path(QStringLiteral("mixed.txt"));
    // VANDREL_BENCH_MIXED_FLOOR=0 leaves the floor out, for builds compared
    // with each other.
    const bool withFloor = qEnvironmentVariable("VANDREL_BENCH_MIXED_FLOOR") != QStringLiteral("0");
    MeasuredRun bare;
    if (withFloor) {
        const SilentListeners silent(listeners);
        writeLoadList(list, entries, {}, targets(&silent));
        bare = floor(list, Parallel);
    }
    printHeading(QStringLiteral("Engine: %1 entries (1% working, 49% refusing, 50% silent, %2 silent listeners), "
                                "%3 s time-out, --parallel %4")
                     .arg(entries)
                     .arg(listeners)
                     .arg(TimeoutSeconds)
                     .arg(Parallel));
    if (withFloor) {
        printLine(QStringLiteral("floor wall, processor"),
                  QStringLiteral("%1, %2, %3 found")
                      .arg(seconds(bare.run.ms), seconds(bare.cpuMs))
                      .arg(floorWorking(bare.run.out)));
    }
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const SilentListeners silent(listeners);
        writeLoadList(list, entries, {}, targets(&silent));
        const MeasuredRun run = check(list, checkArguments(Parallel));
        cpu.push_back(run.cpuMs);
        printLine(QStringLiteral("vandrel-check wall, processor"),
                  QStringLiteral("%1, %2, %3 found, peak %4")
                      .arg(seconds(run.run.ms), seconds(run.cpuMs))
                      .arg(countLines(path(QStringLiteral("out.txt"))))
                      .arg(mebibytes(run.peakBytes)));
    }
    if (withFloor)
        printLine(QStringLiteral("processor / floor, median"), ratio(median(cpu), bare.cpuMs, 2.0));
    else
        printLine(QStringLiteral("vandrel-check processor, median"), seconds(median(cpu)));
}

void Bench::refusing()
{
    constexpr qsizetype Entries = 10000;
    const QString list = path(QStringLiteral("refusing.txt"));
    const QString proxycheckList = path(QStringLiteral("refusing.proxycheck"));
    writeLoadList(list, Entries, {0, 100}, targets());
    writeProxycheckList(proxycheckList, Entries, targets());
    const QString proxycheck = QStandardPaths::findExecutable(QStringLiteral("proxycheck"));
    if (proxycheck.isEmpty())
        throw std::runtime_error("proxycheck is not on PATH");

    std::vector<double> checkMs, floorMs, proxycheckMs;
    for (int i = 0; i < Runs; ++i) {
        checkMs.push_back(check(list, checkArguments(0)).run.ms);
        floorMs.push_back(floor(list, FloorParallel).run.ms);
        const MeasuredRun pc = runMeasured(
            proxycheck,
            {QStringLiteral("-d"), QStringLiteral("127.0.0.1:%1").arg(judge_.port()), QStringLiteral("-c"),
             QStringLiteral("chat::") + QString::fromLatin1(KeyPhrase), QStringLiteral("-m"), QStringLiteral("1000"),
             QStringLiteral("-t"), QString::number(TimeoutSeconds), QStringLiteral("-i"), proxycheckList},
            // It warns when run as root.
            ProgramErrors::Dropped);
        proxycheckMs.push_back(pc.run.ms);
    }
    printHeading(
        QStringLiteral("Engine: %1 refusing entries at the default settings, median of %2").arg(Entries).arg(Runs));
    printLine(QStringLiteral("vandrel-check"), milliseconds(median(checkMs)));
    printLine(QStringLiteral("floor at %1 at once").arg(FloorParallel), milliseconds(median(floorMs)));
    printLine(QStringLiteral("proxycheck -m 1000"), milliseconds(median(proxycheckMs)));
    printLine(QStringLiteral("vandrel-check / floor"), ratio(median(checkMs), median(floorMs), 1.5));
    printLine(QStringLiteral("vandrel-check / proxycheck"), ratio(median(checkMs), median(proxycheckMs), 1.0));
}

void Bench::scaling()
{
    std::vector<qsizetype> sizes{1000, 10000, 100000};
    if (qEnvironmentVariable("VANDREL_BENCH_MILLION") == QStringLiteral("1"))
        sizes.push_back(1000000);
    const QString list = path(QStringLiteral("scaling.txt"));
    printHeading(QStringLiteral("Engine: refusing entries at the default settings (1,000,000 only with "
                                "VANDREL_BENCH_MILLION=1), median of %1; growth an entry against the 1,000 run")
                     .arg(Runs));
    double firstCpu = 0;
    qint64 firstPeak = 0;
    for (const qsizetype entries : sizes) {
        writeLoadList(list, entries, {0, 100}, targets());
        // Medians of a few runs: processor time comes in hundredths of a
        // second, a tenth of the smaller runs' growth.
        std::vector<double> walls, cpus, peaks;
        for (int i = 0; i < Runs; ++i) {
            const MeasuredRun run = check(list, checkArguments(0));
            walls.push_back(run.run.ms);
            cpus.push_back(run.cpuMs);
            peaks.push_back(double(run.peakBytes.value_or(0)));
        }
        const double wallMs = median(walls);
        const double cpuMs = median(cpus);
        const qint64 peak = qint64(median(peaks));
        if (entries == sizes.front()) {
            firstCpu = cpuMs;
            firstPeak = peak;
            printLine(QStringLiteral("%1 entries").arg(entries),
                      QStringLiteral("wall %1, processor %2, peak %3")
                          .arg(milliseconds(wallMs), milliseconds(cpuMs), mebibytes(peak)));
            continue;
        }
        const double more = double(entries - sizes.front());
        const double cpuUs = (cpuMs - firstCpu) * 1000.0 / more;
        const double bytes = double(peak - firstPeak) / more;
        printLine(QStringLiteral("%1 entries").arg(entries),
                  QStringLiteral("wall %1, processor %2, peak %3; %4 µs and %5 bytes an entry "
                                 "(targets 30 µs, 200 bytes) %6")
                      .arg(milliseconds(wallMs), milliseconds(cpuMs), mebibytes(peak))
                      .arg(cpuUs, 0, 'f', 1)
                      .arg(bytes, 0, 'f', 0)
                      .arg(cpuUs <= 30 && bytes <= 200 ? QStringLiteral("OK") : QStringLiteral("OVER")));
    }
}

// The hostile proxy, started for the part and killed after it.
class EndlessServer
{
public:
    EndlessServer()
    {
        process_.start(QStringLiteral(VANDREL_ENDLESS_PROGRAM), {});
        if (!process_.waitForStarted() || !process_.waitForReadyRead())
            throw std::runtime_error("vandrel-endless did not start");
        port_ = quint16(process_.readLine().trimmed().toUInt());
        if (port_ == 0)
            throw std::runtime_error("vandrel-endless told no port");
    }
    ~EndlessServer()
    {
        process_.kill();
        process_.waitForFinished();
    }
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};

void Bench::hostile()
{
    constexpr qsizetype Entries = 1000;
    constexpr int Parallel = 1000;
    const EndlessServer endless;
    const QString list = path(QStringLiteral("hostile.txt"));
    writeLoadList(list, Entries, {100, 0}, {endless.port(), refused_, {}});
    const MeasuredRun run = check(list, checkArguments(Parallel));
    printHeading(QStringLiteral("Engine: %1 proxies sending pages without end, --parallel %2, %3 s time-out")
                     .arg(Entries)
                     .arg(Parallel)
                     .arg(TimeoutSeconds));
    printLine(QStringLiteral("wall time"), milliseconds(run.run.ms));
    const qint64 peak = run.peakBytes.value_or(0);
    printLine(QStringLiteral("peak memory of vandrel-check"),
              QStringLiteral("%1 (target under 256 MiB) %2")
                  .arg(mebibytes(peak))
                  .arg(peak < 256 * 1024 * 1024 ? QStringLiteral("OK") : QStringLiteral("OVER")));
}

int run(const QStringList &parts)
{
    const auto wanted = [&parts](const QString &part) { return parts.isEmpty() || parts.contains(part); };
    vandrel::raiseOpenFileLimit();
    Bench bench;
    if (wanted(QStringLiteral("mixed")))
        bench.mixed();
    if (parts.contains(QStringLiteral("mixedonce")))
        bench.mixedOnce();
    if (wanted(QStringLiteral("refusing")))
        bench.refusing();
    if (wanted(QStringLiteral("scaling")))
        bench.scaling();
    if (wanted(QStringLiteral("hostile")))
        bench.hostile();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return run(QCoreApplication::arguments().mid(1));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_engine: %s\n", e.what());
        return 1;
    }
}
