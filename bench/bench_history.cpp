// The history, all on 127.0.0.1:
//
// - 100,000 results recorded: vandrel-check over 100,000 refusing entries
//   (the fastest probes there are, so the history's share of the time is
//   the largest it can be) at --parallel 1000, its wall time with --history
//   into a new SQLite file and into a PostgreSQL server started here,
//   against the same run without a history (targets: 1.1x and 1.3x);
// - --report over a history of 1,000,000 probes (100,000 proxies, 10 probes
//   each), SQLite and PostgreSQL: the program's wall time (target: 2 s).
//
// - what a batch costs the run: 100,000 such probes sent in the batches of
//   a run (2,000) by HistoryDatabase::send into a new history, and the last
//   one waited for, timed alone: the time the run's event loop waits for
//   the database (PostgreSQL stores a batch while the next one is made).
//
//   bench_history [recording|writing|reporting]...   (all three without)

#include "history/historydatabase.h"
#include "history/historytarget.h"
#include "loopbackhttpserver.h"
#include "postgresprocess.h"
#include "programrun.h"
#include "report.h"
#include "timing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace vandrel::history;

namespace {

constexpr int Runs = 5;
constexpr int Entries = 100'000;
constexpr QByteArrayView KeyPhrase = "Proxy judge page";

QString checkProgram()
{
    return QStringLiteral(VANDREL_CHECK_PROGRAM);
}

// A distinct entry a line, as a published list has them.
QByteArray refusingList(int entries)
{
    const QByteArray refused = QByteArray::number(refusedLoopbackPort());
    QByteArray list;
    list.reserve(qsizetype(entries) * 24);
    for (int i = 0; i < entries; ++i)
        list += "127." + QByteArray::number(i / 65536 % 256) + '.' + QByteArray::number(i / 256 % 256) + '.'
            + QByteArray::number(i % 256 + 1 > 255 ? 255 : i % 256 + 1) + '\t' + refused + "\r\n";
    return list;
}

double timedRun(const LoopbackHttpServer &judge, const QString &list, const QString &out, const QString &history)
{
    QStringList arguments{QStringLiteral("--no-settings"),
                          QStringLiteral("-q"),
                          QStringLiteral("-u"),
                          judge.url(),
                          QStringLiteral("-k"),
                          QString::fromLatin1(KeyPhrase),
                          QStringLiteral("--ip"),
                          QString(),
                          QStringLiteral("--save"),
                          QStringLiteral("end"),
                          QStringLiteral("--geoip"),
                          QStringLiteral("none"),
                          QStringLiteral("--parallel"),
                          QStringLiteral("1000"),
                          QStringLiteral("-o"),
                          out};
    if (!history.isEmpty())
        arguments << QStringLiteral("--history") << history;
    arguments << list;
    const ProgramRun run = runProgram(checkProgram(), arguments);
    if (!run.completed())
        throw std::runtime_error("vandrel-check did not complete the run");
    return run.ms;
}

void recording(const LoopbackHttpServer &judge, const QTemporaryDir &folder, PostgresProcess *postgres)
{
    const QString list = folder.filePath(QStringLiteral("refusing.txt"));
    const QString out = folder.filePath(QStringLiteral("refusing-out.txt"));
    writeFile(list, refusingList(Entries));
    std::vector<double> plain;
    std::vector<double> sqlite;
    std::vector<double> postgresql;
    for (int i = 0; i < Runs; ++i) {
        plain.push_back(timedRun(judge, list, out, {}));
        // A new history each time: the first run of a list is the one that
        // creates it.
        sqlite.push_back(timedRun(judge, list, out, folder.filePath(QStringLiteral("history-%1.db").arg(i))));
        if (postgres) {
            const QString name = QStringLiteral("bench_%1").arg(i);
            if (!postgres->createDatabase(name))
                throw std::runtime_error(postgres->errorString().toStdString());
            postgresql.push_back(timedRun(judge, list, out, postgres->url(name)));
        }
    }
    printHeading(
        QStringLiteral("vandrel-check: %1 refusing entries, --parallel 1000, median of %2").arg(Entries).arg(Runs));
    const double base = median(plain);
    printLine(QStringLiteral("without --history"), milliseconds(base));
    printLine(QStringLiteral("--history SQLite"), milliseconds(median(sqlite)));
    printLine(QStringLiteral("SQLite / without"), ratio(median(sqlite), base, 1.1));
    if (postgres) {
        printLine(QStringLiteral("--history PostgreSQL"), milliseconds(median(postgresql)));
        printLine(QStringLiteral("PostgreSQL / without"), ratio(median(postgresql), base, 1.3));
    } else {
        printLine(QStringLiteral("--history PostgreSQL"),
                  QStringLiteral("not run: ") + PostgresProcess::unavailableReason());
    }
}

// A refused probe as a run records it: the texts every probe has alike
// shared.
ProbeRecord refusedProbe(int i, qint64 at)
{
    static const QByteArray port = "9";
    static const QByteArray address = "127.0.0.1";
    static const QByteArray refused = "refused";
    static const QByteArray proxy = "proxy";
    static const QByteArray judge = "http://127.0.0.1:40000/";
    ProbeRecord r;
    r.checkedAt = at + i;
    r.host = "127." + QByteArray::number(i / 65536 % 256) + '.' + QByteArray::number(i / 256 % 256) + '.'
        + QByteArray::number(i % 255 + 1);
    r.port = port;
    r.address = address;
    r.ms = i % 7;
    r.failure = refused;
    r.blame = proxy;
    r.judge = judge;
    return r;
}

// Each round into a new history, as a run into a new file: the rounds
// are alike (into one history, each round's index would be larger than the
// one before).
void writing(const QTemporaryDir &folder, PostgresProcess *postgres)
{
    QStringList engines{QStringLiteral("SQLite")};
    if (postgres)
        engines.append(QStringLiteral("PostgreSQL"));
    constexpr int Batch = 2000;
    printHeading(QStringLiteral("HistoryDatabase::send: %1 refused probes in batches of %2 into a new history, "
                                "median of %3")
                     .arg(Entries)
                     .arg(Batch)
                     .arg(Runs));
    for (const QString &engine : engines) {
        std::vector<double> totals;
        for (int run = 0; run < Runs; ++run) {
            QString name = folder.filePath(QStringLiteral("batches-%1.db").arg(run));
            if (engine != QLatin1String("SQLite")) {
                const QString database = QStringLiteral("batches_%1").arg(run);
                if (!postgres->createDatabase(database))
                    throw std::runtime_error(postgres->errorString().toStdString());
                name = postgres->url(database);
            }
            HistoryDatabase db(historyTarget(name));
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            double total = 0;
            std::vector<ProbeRecord> batch;
            for (int done = 0; done < Entries; done += Batch) {
                batch.clear();
                for (int i = done; i < done + Batch; ++i)
                    batch.push_back(refusedProbe(i, now));
                const auto start = std::chrono::steady_clock::now();
                db.send(batch);
                total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
            const auto start = std::chrono::steady_clock::now();
            db.settle();
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            totals.push_back(total);
        }
        const double ms = median(totals);
        printLine(engine + QStringLiteral(" all batches"), milliseconds(ms));
        printLine(engine + QStringLiteral(" a batch"), milliseconds(ms / (Entries / Batch)));
    }
}

// 100,000 proxies, 10 probes each over the last ten days, 7 of 10 working.
void fillHistory(const QString &name)
{
    HistoryDatabase db(historyTarget(name));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<ProbeRecord> batch;
    batch.reserve(50'000);
    for (int probe = 0; probe < 10; ++probe) {
        for (int proxy = 0; proxy < 100'000; ++proxy) {
            ProbeRecord r;
            r.checkedAt = now - (10 - probe) * 86'400'000LL + proxy;
            r.host = "proxy" + QByteArray::number(proxy) + ".example";
            r.port = "8080";
            r.kind = "http";
            r.ms = 100 + (proxy * 7 + probe * 13) % 900;
            if ((proxy + probe) % 10 < 7) {
                r.verdict = "anonymous";
                r.level = "elite";
                r.address = "10.0.0.1";
                r.country = "DE";
            } else {
                r.failure = "timeout";
            }
            batch.push_back(std::move(r));
            if (batch.size() == 50'000) {
                db.record(batch);
                batch.clear();
            }
        }
    }
    db.record(batch);
}

void reporting(const QTemporaryDir &folder, PostgresProcess *postgres)
{
    QList<std::pair<QString, QString>> histories{
        {QStringLiteral("SQLite"), folder.filePath(QStringLiteral("million.db"))}};
    if (postgres && postgres->createDatabase(QStringLiteral("million")))
        histories.append({QStringLiteral("PostgreSQL"), postgres->url(QStringLiteral("million"))});
    else if (postgres)
        std::fprintf(stderr, "bench_history: PostgreSQL: %s\n", qPrintable(postgres->errorString()));
    printHeading(QStringLiteral("vandrel-check --report --json over 1,000,000 probes of 100,000 proxies, median of %1")
                     .arg(Runs));
    for (const auto &[engine, name] : histories) {
        fillHistory(name);
        std::vector<double> times;
        qsizetype lines = 0;
        for (int i = 0; i < Runs; ++i) {
            const ProgramRun run =
                runProgram(checkProgram(),
                           {QStringLiteral("--report"), QStringLiteral("--history"), name, QStringLiteral("--json")});
            if (!run.completed())
                throw std::runtime_error("vandrel-check --report did not complete");
            times.push_back(run.ms);
            lines = run.out.count('\n');
        }
        printLine(engine + QStringLiteral(" (%1 proxies reported)").arg(lines), milliseconds(median(times)));
        printLine(engine + QStringLiteral(" / 2 s target"), ratio(median(times), 2000, 1.0));
    }
}

int run(const QStringList &parts)
{
    const auto wanted = [&parts](const char *part) { return parts.isEmpty() || parts.contains(QLatin1String(part)); };
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    LoopbackHttpServer judge(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    if (!judge.listen())
        throw std::runtime_error("the judge page cannot listen on 127.0.0.1");
    std::unique_ptr<PostgresProcess> postgres;
    if (PostgresProcess::unavailableReason().isEmpty()) {
        postgres = std::make_unique<PostgresProcess>();
        if (!postgres->start()) {
            std::fprintf(stderr, "bench_history: PostgreSQL: %s\n", qPrintable(postgres->errorString()));
            postgres.reset();
        }
    }
    if (wanted("recording"))
        recording(judge, folder, postgres.get());
    if (wanted("writing"))
        writing(folder, postgres.get());
    if (wanted("reporting"))
        reporting(folder, postgres.get());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return run(app.arguments().mid(1));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_history: %s\n", e.what());
        return 1;
    }
}
