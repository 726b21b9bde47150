// SIGINT and SIGTERM during a run of vandrel-check: the run stops as Stop
// does in the window, the finished results are saved by the policy, the list
// file stays whole, and the exit status tells the signal.

#include "checkprogram.h"
#include "core/list/listfile.h"
#include "core/list/proxytable.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using vandrel::ProxyTable;

class TestCheckStop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stopDuringARun_data();
    void stopDuringARun();
    void secondInterruptEndsAtOnce();

private:
    // One working proxy, then silent ones that hold the run until it is
    // stopped.
    QByteArray list() const;
    QStringList arguments(const QString &save, const QString &path) const;

    std::unique_ptr<ProxyScene> scene_;
};

namespace {

constexpr int SilentRows = 20;

// A run of the program that the test can signal while it goes on.
class RunningCheck
{
public:
    RunningCheck(const QStringList &arguments)
        : finished_(&process_, &QProcess::finished)
    {
        process_.setProcessEnvironment(CheckProgram::environment());
        process_.start(CheckProgram::path(), arguments);
    }
    ~RunningCheck()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    bool waitForEnd() { return !finished_.isEmpty() || finished_.wait(30'000); }
    QProcess &process() { return process_; }

private:
    QProcess process_;
    QSignalSpy finished_;
};

} // namespace

void TestCheckStop::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
}

QByteArray TestCheckStop::list() const
{
    QByteArray text = "127.0.0.1\t" + scene_->proxyPort() + "\r\n";
    for (int i = 0; i < SilentRows; ++i)
        text += "127.0.0.1\t" + ProxyScene::portOf(scene_->silent) + "\r\n";
    return text;
}

QStringList TestCheckStop::arguments(const QString &save, const QString &path) const
{
    // One probe at a time: the working one ends first, then the run waits on
    // the first silent one until it is stopped.
    return CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
        << QStringLiteral("-j") << QStringLiteral("1") << QStringLiteral("--save") << save
        << QStringLiteral("--progress") << path;
}

void TestCheckStop::stopDuringARun_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("save");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("SIGINT, after each") << int(SIGINT) << QStringLiteral("each") << 130;
    QTest::newRow("SIGTERM, after each") << int(SIGTERM) << QStringLiteral("each") << 143;
    QTest::newRow("SIGINT, at the end") << int(SIGINT) << QStringLiteral("end") << 130;
    QTest::newRow("SIGTERM, every minute") << int(SIGTERM) << QStringLiteral("every:1") << 143;
}

void TestCheckStop::stopDuringARun()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, save);
    QFETCH(int, exitCode);
    const QString path = writeTestFile(QStringLiteral("stopped.txt"), list());
    const int requestsBefore = int(scene_->judge.requests().size());

    RunningCheck check(arguments(save, path));
    // Stopped only once the working proxy's page was served and the first
    // silent probe is in flight.
    QTRY_VERIFY_WITH_TIMEOUT(scene_->judge.requests().size() > requestsBefore && scene_->silent.openConnections() > 0,
                             20'000);
    if (save == QLatin1String("each"))
        QTRY_COMPARE_WITH_TIMEOUT(savedCell(path, 0, ProxyTable::Verdict), QByteArray("anonymous"), 20'000);
    check.signal(signalNumber);
    QVERIFY(check.waitForEnd());
    QCOMPARE(check.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.process().exitCode(), exitCode);

    // The whole list, with the finished result; the probe that was cut
    // short keeps its time but gets nothing else; the rest were never tried.
    const ProxyTable table = vandrel::readProxyList(path);
    QCOMPARE(table.rowCount(), SilentRows + 1);
    QCOMPARE(savedCell(path, 0, ProxyTable::Verdict), QByteArray("anonymous"));
    QCOMPARE(savedCell(path, 1, ProxyTable::IP), QByteArray());
    QCOMPARE(savedCell(path, 1, ProxyTable::Verdict), QByteArray());
    QCOMPARE(savedCell(path, 2, ProxyTable::Time), QByteArray());
    const QByteArray err = check.process().readAllStandardError();
    QVERIFY2(err.contains("stopped, checked 1 of 21: 1 anonymous, 0 non-anonymous, 0 no verdict, in "), err);
}

void TestCheckStop::secondInterruptEndsAtOnce()
{
    const QString path = writeTestFile(QStringLiteral("interrupted.txt"), list());
    RunningCheck check(arguments(QStringLiteral("each"), path));
    QTRY_COMPARE_WITH_TIMEOUT(savedCell(path, 0, ProxyTable::Verdict), QByteArray("anonymous"), 20'000);
    check.signal(SIGINT);
    check.signal(SIGINT);
    QVERIFY(check.waitForEnd());
    QCOMPARE(check.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.process().exitCode(), 130);
    // Whichever save the second one cut short, the file is a whole list.
    QCOMPARE(vandrel::readProxyList(path).rowCount(), SilentRows + 1);
    QCOMPARE(savedCell(path, 0, ProxyTable::Verdict), QByteArray("anonymous"));
}

QTEST_GUILESS_MAIN(TestCheckStop)
#include "tst_cli_stop.moc"
