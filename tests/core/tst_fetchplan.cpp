#include "core/fetchplan.h"

#include <QTest>

using vandrel::TestMode;

Q_DECLARE_METATYPE(TestMode)

// Only how the fetches are built is tested here; nothing connects anywhere.
class TestFetchPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plan_data();
    void plan();
    void modeFromIndex_data();
    void modeFromIndex();
};

void TestFetchPlan::plan_data()
{
    QTest::addColumn<TestMode>("mode");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QString>("testUrl");
    QTest::addColumn<QString>("proxyHost");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<QString>("url");

    const QString u = QStringLiteral("http://judge.example/env.cgi?x=1");
    QTest::newRow("proxy") << TestMode::Proxy << QByteArray("10.1.1.1") << QByteArray("80") << u
                           << QStringLiteral("10.1.1.1") << 80 << u;
    QTest::newRow("proxy, port with blanks and a sign")
        << TestMode::Proxy << QByteArray("px.lan") << QByteArray(" +3128") << u << QStringLiteral("px.lan") << 3128
        << u;
    QTest::newRow("proxy, hexadecimal port")
        << TestMode::Proxy << QByteArray("px.lan") << QByteArray("$50") << u << QStringLiteral("px.lan") << 80 << u;
    QTest::newRow("delegate") << TestMode::Delegate << QByteArray("10.1.1.1") << QByteArray("80") << u << QString() << 0
                              << QStringLiteral("http://10.1.1.1:80/-_-") + u;
    QTest::newRow("chained") << TestMode::Chained << QByteArray("10.1.1.1") << QByteArray("80") << u << QString() << 0
                             << QStringLiteral("http://10.1.1.1:80/") + u;
    QTest::newRow("delegate keeps the port as written")
        << TestMode::Delegate << QByteArray("gw") << QByteArray(" 08") << u << QString() << 0
        << QStringLiteral("http://gw: 08/-_-") + u;
    QTest::newRow("8-bit host") << TestMode::Chained << QByteArray("h\xe9te") << QByteArray("1") << u << QString() << 0
                                << QStringLiteral("http://h\u00e9te:1/") + u;
    QTest::newRow("no mode: empty URL") << TestMode::None << QByteArray("10.1.1.1") << QByteArray("80") << u
                                        << QString() << 0 << QString();
    QTest::newRow("empty test URL in proxy mode") << TestMode::Proxy << QByteArray("10.1.1.1") << QByteArray("80")
                                                  << QString() << QStringLiteral("10.1.1.1") << 80 << QString();
}

void TestFetchPlan::plan()
{
    QFETCH(TestMode, mode);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, port);
    QFETCH(QString, testUrl);
    const vandrel::FetchPlan plan = vandrel::planFetch(mode, host, port, testUrl);
    QTEST(plan.proxyHost, "proxyHost");
    QTEST(plan.proxyPort, "proxyPort");
    QTEST(plan.url, "url");
}

void TestFetchPlan::modeFromIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<TestMode>("mode");
    QTest::newRow("nothing chosen") << -1 << TestMode::None;
    QTest::newRow("Proxy") << 0 << TestMode::Proxy;
    QTest::newRow("Delegate") << 1 << TestMode::Delegate;
    QTest::newRow("Chained") << 2 << TestMode::Chained;
    QTest::newRow("beyond") << 3 << TestMode::None;
}

void TestFetchPlan::modeFromIndex()
{
    QFETCH(int, index);
    QTEST(vandrel::testModeFromIndex(index), "mode");
}

QTEST_GUILESS_MAIN(TestFetchPlan)
#include "tst_fetchplan.moc"
