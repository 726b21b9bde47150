#include "core/settings/settingsname.h"
#include "testenvironment.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

class TestSettingsName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileName_data();
    void fileName();
    void folder();
};

void TestSettingsName::fileName_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("name");

    QTest::newRow("program here") << QStringLiteral("/usr/bin/vandrel") << QStringLiteral("vandrel.ini");
    QTest::newRow("upper case") << QStringLiteral("/opt/Tools/VANDREL") << QStringLiteral("vandrel.ini");
    QTest::newRow("mixed case") << QStringLiteral("/opt/ProxyCheck") << QStringLiteral("proxycheck.ini");
    QTest::newRow(".exe") << QStringLiteral("C:/Programs/vandrel.exe") << QStringLiteral("vandrel.ini");
    QTest::newRow(".EXE") << QStringLiteral("C:/Programs/Vandrel.EXE") << QStringLiteral("vandrel.ini");
    QTest::newRow("short name kept whole") << QStringLiteral("/usr/bin/vp") << QStringLiteral("vp.ini");
    QTest::newRow("other extension") << QStringLiteral("/usr/bin/vandrel.bin") << QStringLiteral("vandrel.bin.ini");
    QTest::newRow("exe without dot") << QStringLiteral("/usr/bin/toolexe") << QStringLiteral("toolexe.ini");
    QTest::newRow("non-ASCII") << QStringLiteral("/usr/bin/\u00c4PFEL") << QStringLiteral("\u00e4pfel.ini");
    QTest::newRow("no folder") << QStringLiteral("Vandrel") << QStringLiteral("vandrel.ini");
}

void TestSettingsName::fileName()
{
    QFETCH(QString, executable);
    QFETCH(QString, name);
    QCOMPARE(vandrel::settingsFileName(executable), name);
}

void TestSettingsName::folder()
{
    const TestEnvironment &env = TestEnvironment::instance();
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString own = env.path(QStringLiteral("own-config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(own));
    QCOMPARE(vandrel::settingsFolder(), own);
    QCOMPARE(vandrel::settingsFilePath(QStringLiteral("/usr/bin/Vandrel")), own + QStringLiteral("/vandrel.ini"));

    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(vandrel::settingsFolder(), QDir::homePath() + QStringLiteral("/.config"));
    QCOMPARE(QDir::homePath(), env.path(QStringLiteral("home")));
#else
    QCOMPARE(vandrel::settingsFolder(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
#endif
}

QTEST_GUILESS_MAIN(TestSettingsName)
#include "tst_settingsname.moc"
