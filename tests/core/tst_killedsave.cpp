#include "core/list/listfile.h"
#include "core/settings/profilefile.h"
#include "core/system/filereplace.h"
#include "killloop.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

// A program killed during a save: the file holds one whole save and at most
// one file of ours lies beside it, which the next save removes. A longer run
// of the same is bench_killsave.
class TestKilledSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedSavesLeaveOneKnownFile_data();
    void killedSavesLeaveOneKnownFile();
    void twoWritersOfOneFile_data();
    void twoWritersOfOneFile();
};

void TestKilledSave::killedSavesLeaveOneKnownFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("list file") << QStringLiteral("list") << QStringLiteral("list.txt");
    QTest::newRow("settings file") << QStringLiteral("settings") << QStringLiteral("vandrel.ini");
}

void TestKilledSave::killedSavesLeaveOneKnownFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    const QString dir = TestEnvironment::instance().path(QStringLiteral("killed-") + kind);
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + u'/' + name;

    const QString program = QStringLiteral(VANDREL_SAVELOOP_PROGRAM);
    const KillLoopResult result = killDuringSaves(program, kind, path, 20);
    QVERIFY2(result.faults.isEmpty(), qPrintable(result.faults.join(u'\n')));
    QCOMPARE(result.rounds, 20);

    // Whether or not the last kill left one, leftovers go with the next save:
    // of a killed writer of this version and of an older one, whose
    // temporary had one fixed name.
    for (const QString &leftover :
         {QStringLiteral(".%1.0123456789abcdef.vandrel-tmp"), QStringLiteral(".%1.vandrel-tmp")})
        writeTestFile(QStringLiteral("killed-") + kind + u'/' + leftover.arg(name), "half");
    if (kind == QStringLiteral("list")) {
        vandrel::writeProxyList(path, vandrel::parseProxyList(killLoopList(0)));
    } else {
        vandrel::ProfileFile settings(path);
        settings.writeString(QStringLiteral("Data"), QStringLiteral("Key"), QStringLiteral("done"));
        settings.save();
    }
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
}

void TestKilledSave::twoWritersOfOneFile_data()
{
    killedSavesLeaveOneKnownFile_data();
}

void TestKilledSave::twoWritersOfOneFile()
{
    // Two programs save the same file at once, over and over: neither may
    // fail a save (a temporary the other removed or renamed away), and the
    // file holds a whole save of one of them at the end, with nothing beside.
    QFETCH(QString, kind);
    QFETCH(QString, name);
    const QString dir = TestEnvironment::instance().path(QStringLiteral("two-writers-") + kind);
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + u'/' + name;
    const QString program = QStringLiteral(VANDREL_SAVELOOP_PROGRAM);
    const QStringList arguments = {kind, path, QStringLiteral("400")};
    QProcess first;
    QProcess second;
    first.start(program, arguments);
    second.start(program, arguments);
    for (QProcess *writer : {&first, &second}) {
        QVERIFY(writer->waitForFinished(90'000));
        QVERIFY2(writer->exitStatus() == QProcess::NormalExit && writer->exitCode() == 0,
                 writer->readAllStandardError().constData());
    }
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (kind == QStringLiteral("list"))
        QCOMPARE(bytes, killLoopList(1));
    else
        QCOMPARE(bytes, QByteArray("[Data]\nKey=1\n"));
}

QTEST_GUILESS_MAIN(TestKilledSave)
#include "tst_killedsave.moc"
