#include "core/list/listfile.h"
#include "core/settings/profilefile.h"
#include "core/system/filereplace.h"
#include "killloop.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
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

    // Whether or not the last kill left one, a leftover goes with the next
    // save.
    writeTestFile(QStringLiteral("killed-") + kind + u'/' + QFileInfo(vandrel::replacementName(path)).fileName(),
                  "half");
    if (kind == QStringLiteral("list")) {
        vandrel::writeProxyList(path, vandrel::parseProxyList(killLoopList(0)));
    } else {
        vandrel::ProfileFile settings(path);
        settings.writeString(QStringLiteral("Data"), QStringLiteral("Key"), QStringLiteral("done"));
        settings.save();
    }
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
}

QTEST_GUILESS_MAIN(TestKilledSave)
#include "tst_killedsave.moc"
