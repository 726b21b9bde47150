/*
 * Tests the session object that owns the proxy table and decides where a save goes. Lists are
 * written to test files, loaded, edited through the session's table and saved, and the bytes that
 * come out are compared whole, so separators, blank fields and line ends count too. A load either
 * replaces the table and path together or leaves both alone: a bad file throws, while a load
 * during a run returns false. The last test needs a live run, so it starts local proxy servers;
 * the others need only files and a buffer.
 */
#include "core/check/checkrun.h"
#include "core/list/checksession.h"
#include "core/list/listfile.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

using vandrel::CheckRun;
using vandrel::CheckSession;
using vandrel::ProxyTable;

class TestCheckSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadAndSave();
    void failedLoadChangesNothing();
    void savesGoElsewhere();
    void loadRefusedDuringARun();
};

void TestCheckSession::loadAndSave()
{
    CheckSession session;
    QCOMPARE(session.table().rowCount(), 1); // a blank row, as the window shows it
    const QString path =
        writeTestFile(QStringLiteral("session.txt"), "a.test\t80\r\nb.test\t8080\tx\tanonymous\t3\t\r\n");
    QSignalSpy replaced(&session, &CheckSession::tableReplaced);
    QVERIFY(session.load(path));
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(session.filePath(), path);
    QCOMPARE(session.table().rowCount(), 2);
    QCOMPARE(session.table().cell(1, ProxyTable::Verdict), QByteArrayView()); // results are not read

    session.table().setCell(0, ProxyTable::Time, "12");
    QSignalSpy saved(&session, &CheckSession::saved);
    session.save();
    QCOMPARE(saved.count(), 1);
    // The first row gains the time set above. The second comes back without its "x", "anonymous"
    // and "3", because load dropped them and save writes the table, not the old file's text.
    QCOMPARE(readTestFile(path), QByteArray("a.test\t80\t\t\t12\t\r\nb.test\t8080\t\t\t\t\r\n"));
}

void TestCheckSession::failedLoadChangesNothing()
{
    CheckSession session;
    const QString path = writeTestFile(QStringLiteral("good.txt"), "a.test\t80\r\n");
    QVERIFY(session.load(path));
    // The port is the digit 8 and a letter o, so the entry does not parse as a number.
    const QString bad = writeTestFile(QStringLiteral("bad.txt"), "c.test\t8o\r\n");
    QSignalSpy replaced(&session, &CheckSession::tableReplaced);
    QVERIFY_THROWS_EXCEPTION(vandrel::ListFileError, session.load(bad));
    QVERIFY_THROWS_EXCEPTION(vandrel::ListFileError,
                             session.load(TestEnvironment::instance().path(QStringLiteral("none.txt"))));
    QCOMPARE(replaced.count(), 0);
    QCOMPARE(session.filePath(), path);
    QCOMPARE(session.table().cell(0, ProxyTable::Host), QByteArrayView("a.test"));
}

void TestCheckSession::savesGoElsewhere()
{
    CheckSession session;
    // The second entry carries fields of its own after the five, which
    // every save keeps.
    const QByteArray list = "a.test\t80\r\nb.test\t81\t\t\t\tnote\tx\r\nc.test\t82\r\n";
    const QString path = writeTestFile(QStringLiteral("list.txt"), list);
    QVERIFY(session.load(path));
    // Gives b.test the one result in the table, so the filter below keeps that row and drops the
    // other two.
    session.table().setCell(1, ProxyTable::Verdict, "anonymous");
    session.setRowFilter([](const ProxyTable &table, qsizetype row) { return table.hasResults(row); });

    // To another file, filtered; the list file stays as it was.
    const QString other = TestEnvironment::instance().path(QStringLiteral("other.txt"));
    session.setOutputFile(other);
    session.save();
    QCOMPARE(readTestFile(other), QByteArray("b.test\t81\t\tanonymous\t\tnote\tx\r\n"));
    QCOMPARE(readTestFile(path), list);

    // To a device such as standard output.
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    // With the file path emptied, save writes to the device instead.
    session.setOutputFile(QString());
    session.setOutputDevice(&out);
    // An empty function removes the filter, so all three rows are written again.
    session.setRowFilter({});
    session.save();
    QCOMPARE(out.data(),
             QByteArray("a.test\t80\t\t\t\t\r\nb.test\t81\t\tanonymous\t\tnote\tx\r\nc.test\t82\t\t\t\t\r\n"));
    out.close();
    // Must come before the save: QTest matches the warning when it is logged, and fails the test
    // if it never arrives.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): device not open");
    QVERIFY_THROWS_EXCEPTION(vandrel::ListFileError, session.save()); // a device that takes nothing
}

void TestCheckSession::loadRefusedDuringARun()
{
    ProxyScene scene;
    QVERIFY2(scene.start(), qPrintable(scene.errorString()));
    CheckSession session;
    // The silent server never answers, so the probe stays in flight until stop() and the checks
    // below run while the session is busy.
    const QString path =
        writeTestFile(QStringLiteral("running.txt"), "127.0.0.1\t" + ProxyScene::portOf(scene.silent) + "\r\n");
    const QString other = writeTestFile(QStringLiteral("other-list.txt"), "x.test\t1\r\ny.test\t2\r\n");
    QVERIFY(session.load(path));
    CheckRun run(session);
    vandrel::RunOptions options;
    options.probe = {vandrel::TestMode::Proxy, scene.judge.url(), "k", {}, {}};
    QSignalSpy finished(&run, &CheckRun::finished);
    QSignalSpy started(&run, &CheckRun::rowStarted);
    run.start(options);
    QVERIFY(session.isRunning());
    // The row starts from the event loop, after start() has returned; wait() counts only signals
    // emitted once it is called.
    QVERIFY(started.wait(20000));

    QVERIFY(!session.load(other));
    QVERIFY(!session.setTable(ProxyTable::blank()));
    QCOMPARE(session.filePath(), path);
    QCOMPARE(session.table().rowCount(), 1);
    // A second run over the same session does not start either.
    CheckRun second(session);
    QSignalSpy secondStarted(&second, &CheckRun::rowStarted);
    second.start(options);
    QVERIFY(!second.isRunning());

    run.stop();
    QVERIFY(finished.wait(20000));
    QVERIFY(!session.isRunning());
    // Checked after the event loop has run in the wait above, so a late start of the second run
    // would have been counted.
    QCOMPARE(secondStarted.count(), 0);
    // The same load that was refused during the run now succeeds, which shows that the end of the
    // run releases the session.
    QVERIFY(session.load(other));
    QCOMPARE(session.table().rowCount(), 2);
}

QTEST_GUILESS_MAIN(TestCheckSession)
#include "tst_checksession.moc"
