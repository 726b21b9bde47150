// vandrel-check --watch: passes over the list, each started the interval
// after the one before, each read anew, saved and recorded in the history;
// SIGTERM between two passes and during one.

#include "checkprogram.h"
#include "core/list/listfile.h"
#include "core/list/proxytable.h"
#include "history/historydatabase.h"
#include "history/historytarget.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

using namespace vandrel::history;
using vandrel::ProxyTable;

namespace {

// The times of the history's probes, oldest first.
QList<qint64> probeTimes(const QString &name)
{
    QList<qint64> times;
    HistoryDatabase db(historyTarget(name));
    QSqlQuery query(db.connection());
    query.exec(QStringLiteral("SELECT checked_at FROM probes ORDER BY checked_at"));
    while (query.next())
        times += query.value(0).toLongLong();
    return times;
}

// A watch that runs while the test reads its standard error.
class Watch
{
public:
    explicit Watch(const QStringList &arguments)
        : finished_(&process_, &QProcess::finished)
    {
        process_.setProcessEnvironment(CheckProgram::environment());
        process_.start(CheckProgram::path(), arguments);
    }
    ~Watch()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // How many lines of standard error so far start with `prefix`.
    int count(const QByteArray &prefix)
    {
        err_ += process_.readAllStandardError();
        int n = 0;
        for (const QByteArray &line : err_.split('\n'))
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    bool waitForEnd() { return !finished_.isEmpty() || finished_.wait(30'000); }
    QProcess &process() { return process_; }
    QByteArray err()
    {
        err_ += process_.readAllStandardError();
        return err_;
    }
    QByteArray out() { return process_.readAllStandardOutput(); }

private:
    QProcess process_;
    QSignalSpy finished_;
    QByteArray err_;
};

} // namespace

class TestCheckWatch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProxyScene> scene_;

    QStringList arguments(const QString &interval, const QString &history, const QString &list,
                          const QStringList &more = {}) const
    {
        return CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
            << QStringLiteral("--geoip") << QStringLiteral("none") << QStringLiteral("-j") << QStringLiteral("1")
            << QStringLiteral("--save") << QStringLiteral("each") << QStringLiteral("--watch") << interval
            << QStringLiteral("--history") << history << more << list;
    }

    QByteArray fastList() const
    {
        return "127.0.0.1\t" + scene_->proxyPort() + "\r\n127.0.0.1\t" + QByteArray::number(scene_->refusedPort)
            + "\r\n";
    }

private Q_SLOTS:
    void initTestCase()
    {
        scene_ = std::make_unique<ProxyScene>();
        QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
    }

    // Three passes, each the interval after the start of the one before;
    // a stop while it waits for the fourth ends it at once.
    void threePassesThenAStopBetween()
    {
        const QString list = writeTestFile(QStringLiteral("watched.txt"), fastList());
        const QString history = writeTestFile(QStringLiteral("watched.db"), {});
        QFile::remove(history);
        Watch watch(arguments(QStringLiteral("1500ms"), history, list));
        QTRY_COMPARE_WITH_TIMEOUT(watch.count("next pass at "), 3, 30'000);
        watch.signal(SIGTERM);
        QVERIFY(watch.waitForEnd());
        QCOMPARE(watch.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.process().exitCode(), 143);
        const QByteArray err = watch.err();
        QCOMPARE(watch.count("pass "), 3);
        QCOMPARE(watch.count("checked 2 of 2: 1 anonymous"), 3);

        const QList<qint64> times = probeTimes(history);
        QCOMPARE(times.size(), 6);
        // Two probes a pass. The third pass starts the interval after the
        // second, which started after the first had ended: its first result
        // comes at least the interval after the first pass's last.
        QVERIFY2(times[4] - times[1] >= 1500, err);
        QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray("anonymous"));
    }

    // The list is read anew for every pass; a stop during the second pass
    // ends it as a stop ends a run: what finished is saved and recorded.
    void stopDuringTheSecondPass()
    {
        const QString list = writeTestFile(QStringLiteral("changing.txt"), fastList());
        const QString history = writeTestFile(QStringLiteral("changing.db"), {});
        QFile::remove(history);
        Watch watch(arguments(QStringLiteral("2s"), history, list));
        QTRY_COMPARE_WITH_TIMEOUT(watch.count("next pass at "), 1, 30'000);
        // Between the passes: the second one meets a proxy that never
        // answers.
        writeTestFile(QStringLiteral("changing.txt"),
                      "127.0.0.1\t" + scene_->proxyPort() + "\r\n127.0.0.1\t" + ProxyScene::portOf(scene_->silent)
                          + "\r\n127.0.0.1\t" + ProxyScene::portOf(scene_->silent) + "\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(watch.count("pass 2") == 1 && scene_->silent.openConnections() > 0, 30'000);
        QTRY_COMPARE_WITH_TIMEOUT(savedCell(list, 0, ProxyTable::Verdict), QByteArray("anonymous"), 20'000);
        watch.signal(SIGTERM);
        QVERIFY(watch.waitForEnd());
        QCOMPARE(watch.process().exitCode(), 143);
        QVERIFY2(watch.count("next pass at ") == 1, watch.err());
        // The second pass's list, its results as far as it got.
        QCOMPARE(vandrel::readProxyList(list).rowCount(), 3);
        QCOMPARE(savedCell(list, 1, ProxyTable::Verdict), QByteArray());
        // Two probes of the first pass, the working one of the second; the
        // aborted one is no probe that finished.
        QCOMPARE(probeTimes(history).size(), 3);
    }

    // The passes write into one standard output: CSV has one header line
    // at its top, then every pass's lines.
    void csvHeaderOnce()
    {
        const QString list = writeTestFile(QStringLiteral("csv.txt"), fastList());
        const QString history = writeTestFile(QStringLiteral("csv.db"), {});
        QFile::remove(history);
        Watch watch(
            arguments(QStringLiteral("300ms"), history, list, {QStringLiteral("--format"), QStringLiteral("csv")}));
        QTRY_COMPARE_WITH_TIMEOUT(watch.count("next pass at "), 3, 30'000);
        watch.signal(SIGTERM);
        QVERIFY(watch.waitForEnd());
        QCOMPARE(watch.process().exitCode(), 143);
        const QList<QByteArray> lines = watch.out().split('\n');
        QVERIFY2(lines.size() == 1 + 6 + 1 && lines.last().isEmpty(), watch.err());
        QVERIFY2(lines[0].startsWith("host,port,"), lines[0]);
        for (qsizetype i = 1; i < lines.size() - 1; ++i)
            QVERIFY2(lines[i].startsWith("127.0.0.1,"), lines[i]);
    }

    void watchNeedsAListFile()
    {
        const CheckOutcome outcome =
            CheckProgram::run(CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
                              << QStringLiteral("--watch") << QStringLiteral("1m") << QStringLiteral("-"));
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.startsWith("vandrel-check: --watch reads the list again for every pass"), outcome.err);
    }
};

QTEST_GUILESS_MAIN(TestCheckWatch)
#include "tst_cli_watch.moc"
