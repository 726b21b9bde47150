// Lists fetched from loopback servers: what a page gives, which replies are
// failures and why, redirects and their limits, compressed transfers, the
// source proxy, and many at once with one that never answers.

#include "core/net/sourcefetch.h"
#include "loopbackhttpserver.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace vandrel;

namespace {

const QByteArray List = "10.0.0.1:8080\n10.0.0.2:3128\n";

// The one result of fetching `url`.
FetchedSource fetchOne(const QString &url, const SourceRequest &request = {})
{
    SourceFetch fetch;
    QSignalSpy done(&fetch, &SourceFetch::finished);
    fetch.start({url}, request);
    if (!done.wait(30000))
        return {false, {}, 0, QStringLiteral("the fetch did not end")};
    return fetch.result(0);
}

} // namespace

class TestSourceFetch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replies_data();
    void replies();
    void redirects_data();
    void redirects();
    void compressed();
    void httpsCertificateChecked();
    void throughTheSourceProxy();
    void oneNeverAnswersTheRestGoOn();
};

void TestSourceFetch::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("failure");

    QTest::newRow("200") << 200 << List << true << QString();
    QTest::newRow("203 is a page") << 203 << List << true << QString();
    QTest::newRow("empty page") << 200 << QByteArray() << true << QString();
    QTest::newRow("404") << 404 << QByteArray("no such list") << false << QStringLiteral("not found (HTTP 404)");
    QTest::newRow("500") << 500 << List << false << QStringLiteral("HTTP 500, not a page");
    QTest::newRow("at the cap") << 200 << QByteArray(SourceFetch::MaxSize, 'x') << true << QString();
    QTest::newRow("larger than the cap") << 200 << QByteArray(SourceFetch::MaxSize + 1, 'x') << false
                                         << QStringLiteral("larger than 16 MiB");
}

void TestSourceFetch::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, failure);

    LoopbackHttpServer server(LoopbackHttpServer::status(status, body));
    QVERIFY(server.listen());
    const FetchedSource fetched = fetchOne(server.url(QStringLiteral("/list.txt")));
    QCOMPARE(fetched.failure, failure);
    QCOMPARE(fetched.ok, ok);
    QCOMPARE(fetched.status, status);
    if (ok)
        QCOMPARE(fetched.body, body);
    // A GET and nothing else, nothing written back.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().constFirst().method, QByteArray("GET"));
}

void TestSourceFetch::redirects_data()
{
    QTest::addColumn<int>("hops");      // redirects before the list
    QTest::addColumn<QString>("final"); // where the last one goes: "" for the list
    QTest::addColumn<bool>("ok");

    QTest::newRow("one") << 1 << QString() << true;
    QTest::newRow("the limit") << SourceFetch::MaxRedirects << QString() << true;
    QTest::newRow("past the limit") << SourceFetch::MaxRedirects + 1 << QString() << false;
    QTest::newRow("to file://") << 1 << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("to ftp://") << 1 << QStringLiteral("ftp://127.0.0.1/list.txt") << false;
}

void TestSourceFetch::redirects()
{
    QFETCH(int, hops);
    QFETCH(QString, final);
    QFETCH(bool, ok);

    LoopbackHttpServer *self = nullptr;
    LoopbackHttpServer server([&](const HttpRequest &request) {
        const int hop = request.target.mid(1).toInt();
        if (hop >= hops)
            return LoopbackHttpServer::reply(200, List);
        const QString to = hop + 1 == hops && !final.isEmpty() ? final : self->url(QStringLiteral("/%1").arg(hop + 1));
        return LoopbackHttpServer::reply(302, "moved", {{"Location", to.toLatin1()}});
    });
    self = &server;
    QVERIFY(server.listen());
    const FetchedSource fetched = fetchOne(server.url(QStringLiteral("/0")));
    QCOMPARE(fetched.ok, ok);
    if (ok) {
        QCOMPARE(fetched.body, List);
    } else {
        QVERIFY(!fetched.failure.isEmpty());
        QVERIFY(fetched.body.isEmpty());
    }
}

// The page comes deflated; the body is the list.
void TestSourceFetch::compressed()
{
    const QByteArray big = List.repeated(2000);
    // qCompress writes a zlib stream after four bytes of length.
    const QByteArray deflated = qCompress(big).mid(4);
    LoopbackHttpServer server([&](const HttpRequest &request) {
        if (!request.header("Accept-Encoding").contains("deflate"))
            return LoopbackHttpServer::reply(200, big);
        return LoopbackHttpServer::reply(200, deflated, {{"Content-Encoding", "deflate"}});
    });
    QVERIFY(server.listen());
    const FetchedSource fetched = fetchOne(server.url());
    QVERIFY2(fetched.ok, qPrintable(fetched.failure));
    QVERIFY(server.requests().constFirst().header("Accept-Encoding").contains("deflate"));
    QCOMPARE(fetched.body, big);
}

// An https:// list is fetched when its certificate is trusted (--cacert),
// and refused when it is not.
void TestSourceFetch::httpsCertificateChecked()
{
    const TestCertificate certificate = TestCertificate::make(TestEnvironment::instance().path());
    QVERIFY2(certificate.error.isEmpty(), qPrintable(certificate.error));
    LoopbackHttpServer server(LoopbackHttpServer::status(200, List));
    QVERIFY(server.listenTls(certificate));
    QVERIFY(server.url().startsWith(QStringLiteral("https://")));
    SourceRequest trusted;
    trusted.caCertificates = certificate.certificateFile;
    const FetchedSource fetched = fetchOne(server.url(), trusted);
    QVERIFY2(fetched.ok, qPrintable(fetched.failure));
    QCOMPARE(fetched.body, List);

    const FetchedSource refused = fetchOne(server.url(), SourceRequest{});
    QVERIFY(!refused.ok);
    QVERIFY(refused.body.isEmpty());
}

// Through the proxy given, not to the URL's own host (where nothing
// listens).
void TestSourceFetch::throughTheSourceProxy()
{
    LoopbackHttpServer proxy(LoopbackHttpServer::status(200, List));
    QVERIFY(proxy.listen());
    SourceRequest request;
    ProxyEntry entry;
    entry.host = "127.0.0.1";
    entry.port = proxy.port();
    request.proxy = entry;
    const QString url = QStringLiteral("http://127.0.0.1:%1/list.txt").arg(refusedLoopbackPort());
    const FetchedSource fetched = fetchOne(url, request);
    QVERIFY2(fetched.ok, qPrintable(fetched.failure));
    QCOMPARE(fetched.body, List);
    QCOMPARE(proxy.requests().constFirst().target, url.toLatin1());
}

void TestSourceFetch::oneNeverAnswersTheRestGoOn()
{
    LoopbackHttpServer silent(LoopbackHttpServer::silent());
    QVERIFY(silent.listen());
    LoopbackHttpServer list(LoopbackHttpServer::status(200, List));
    QVERIFY(list.listen());
    SourceFetch fetch;
    QSignalSpy each(&fetch, &SourceFetch::sourceFetched);
    QSignalSpy done(&fetch, &SourceFetch::finished);
    SourceRequest request;
    request.timeout = std::chrono::milliseconds(1000);
    fetch.start({silent.url(), list.url(), QStringLiteral("http://127.0.0.1:%1/").arg(refusedLoopbackPort())}, request);
    QVERIFY(done.wait(30000));
    QCOMPARE(each.size(), 3);
    // The list and the refused one long before the time-out.
    QCOMPARE(each.constLast().constFirst().toInt(), 0);
    QVERIFY(fetch.result(1).ok);
    QCOMPARE(fetch.result(1).body, List);
    QVERIFY(!fetch.result(2).ok);
    QVERIFY(fetch.result(2).failure.startsWith(QStringLiteral("no connection")));
    QCOMPARE(fetch.result(0).failure, QStringLiteral("no whole answer within the time-out"));
}

QTEST_GUILESS_MAIN(TestSourceFetch)
#include "tst_sourcefetch.moc"
