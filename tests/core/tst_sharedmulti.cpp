#include "backloglistener.h"
#include "core/net/curlmulti.h"
#include "core/net/httpclient.h"
#include "loopbackhttpserver.h"
#include "proxyentryat.h"
#include "tinyproxyprocess.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using vandrel::CurlMulti;
using vandrel::HttpClient;

namespace {

constexpr int Patience = 20000; // ms; generous for the sanitizer build

} // namespace

// Many clients on one multi handle, and the limits of a fetch.
class TestSharedMulti : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void manyTransfersAtOnce();
    void oneAbortedAmongMany();
    void deletedInsideASlot();
    void timeouts_data();
    void timeouts();

private:
    std::unique_ptr<LoopbackHttpServer> page_;
    std::unique_ptr<LoopbackHttpServer> silent_;
    std::unique_ptr<TinyProxyProcess> proxy_;
};

void TestSharedMulti::initTestCase()
{
    page_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::status(200, "page"));
    silent_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::silent());
    QVERIFY(page_->listen());
    QVERIFY(silent_->listen());
    proxy_ = std::make_unique<TinyProxyProcess>();
    QVERIFY2(proxy_->start(), qPrintable(proxy_->errorString()));
}

void TestSharedMulti::manyTransfersAtOnce()
{
    // Half of them straight, half through the proxy; every one its own
    // connection, all on one handle at the same time.
    constexpr int Count = 40;
    auto multi = std::make_shared<CurlMulti>();
    std::vector<std::unique_ptr<HttpClient>> clients;
    int finished = 0;
    for (int i = 0; i < Count; ++i) {
        clients.push_back(std::make_unique<HttpClient>(multi));
        HttpClient &client = *clients.back();
        if (i % 2) {
            client.setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), proxy_->port()));
        }
        connect(&client, &HttpClient::finished, this, [&finished] { ++finished; });
        client.get(page_->url(QStringLiteral("/%1").arg(i)));
    }
    QCOMPARE(multi->transferCount(), qsizetype(Count));
    QTRY_COMPARE_WITH_TIMEOUT(finished, Count, Patience);
    for (const auto &client : clients) {
        QCOMPARE(client->error(), HttpClient::Error::None);
        QCOMPARE(client->statusCode(), 200);
        QCOMPARE(client->body(), QByteArray("page"));
        QCOMPARE(client->remoteAddress(), QStringLiteral("127.0.0.1"));
    }
    QCOMPARE(multi->transferCount(), qsizetype(0));
    QTRY_COMPARE(multi->watchedSockets(), qsizetype(0));
}

void TestSharedMulti::oneAbortedAmongMany()
{
    // Silent servers hold every fetch open; aborting one ends that one
    // alone, and the others still get their answers once they come.
    auto multi = std::make_shared<CurlMulti>();
    std::vector<std::unique_ptr<HttpClient>> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(std::make_unique<HttpClient>(multi));
        waiting.back()->get(silent_->url());
    }
    HttpClient answered(multi);
    QSignalSpy answeredDone(&answered, &HttpClient::finished);
    answered.get(page_->url());
    QTRY_COMPARE_WITH_TIMEOUT(silent_->openConnections(), 5, Patience);

    QSignalSpy abortedDone(waiting[2].get(), &HttpClient::finished);
    waiting[2]->abort();
    QVERIFY(abortedDone.wait(Patience));
    QCOMPARE(waiting[2]->error(), HttpClient::Error::Aborted);
    QVERIFY(answeredDone.count() == 1 || answeredDone.wait(Patience));
    QCOMPARE(answered.error(), HttpClient::Error::None);
    for (size_t i = 0; i < waiting.size(); ++i)
        QCOMPARE(waiting[i]->isRunning(), i != 2);
    QTRY_COMPARE_WITH_TIMEOUT(silent_->openConnections(), 4, Patience);
    waiting.clear(); // deleting cancels quietly
    QCOMPARE(multi->transferCount(), qsizetype(0));
}

void TestSharedMulti::deletedInsideASlot()
{
    // A slot may delete its own client and any other on the same handle.
    auto multi = std::make_shared<CurlMulti>();
    QPointer<HttpClient> fast = new HttpClient(multi);
    QPointer<HttpClient> slow = new HttpClient(multi);
    QPointer<HttpClient> other = new HttpClient(multi);
    int calls = 0;
    connect(fast, &HttpClient::connected, this, [&] {
        ++calls;
        delete slow; // still waiting for an answer
    });
    connect(fast, &HttpClient::finished, this, [&] {
        ++calls;
        delete fast.data();
    });
    slow->get(silent_->url());
    fast->get(page_->url());
    QSignalSpy otherDone(other, &HttpClient::finished);
    other->get(page_->url(QStringLiteral("/other")));
    QTRY_VERIFY_WITH_TIMEOUT(fast.isNull(), Patience);
    QVERIFY(slow.isNull());
    QCOMPARE(calls, 2);
    QVERIFY(otherDone.count() == 1 || otherDone.wait(Patience));
    QCOMPARE(other->error(), HttpClient::Error::None);
    delete other.data();
    QCOMPARE(multi->transferCount(), qsizetype(0));
}

void TestSharedMulti::timeouts_data()
{
    QTest::addColumn<bool>("neverAccepts"); // else it accepts and never answers
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("wholeMs");
    QTest::addColumn<HttpClient::Error>("error");
    QTest::newRow("never accepts: connect time-out") << true << false << 300 << 0 << HttpClient::Error::ConnectTimeout;
    QTest::newRow("never accepts, as a proxy: connect time-out")
        << true << true << 300 << 0 << HttpClient::Error::ConnectTimeout;
    QTest::newRow("never accepts, shorter whole time-out")
        << true << false << 5000 << 300 << HttpClient::Error::Timeout;
    QTest::newRow("never answers: whole time-out") << false << false << 0 << 300 << HttpClient::Error::Timeout;
    QTest::newRow("never answers, as a proxy: connect time-out passed")
        << false << true << 200 << 600 << HttpClient::Error::Timeout;
}

void TestSharedMulti::timeouts()
{
    QFETCH(bool, neverAccepts);
    QFETCH(bool, viaProxy);
    QFETCH(int, connectMs);
    QFETCH(int, wholeMs);
    QFETCH(HttpClient::Error, error);

    BacklogListener full(0);
    QVERIFY(full.listen());
    QVERIFY(full.fill());
    const quint16 port = neverAccepts ? full.port() : silent_->port();

    HttpClient client;
    client.setConnectTimeout(std::chrono::milliseconds(connectMs));
    client.setTimeout(std::chrono::milliseconds(wholeMs));
    QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    if (viaProxy) {
        client.setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), port));
        url = page_->url();
    }
    QSignalSpy done(&client, &HttpClient::finished);
    QElapsedTimer elapsed;
    elapsed.start();
    client.get(url);
    QVERIFY(done.wait(Patience));
    QCOMPARE(client.error(), error);
    // Not before the limit that ended it.
    const int limit = error == HttpClient::Error::ConnectTimeout ? connectMs : wholeMs;
    QVERIFY2(elapsed.elapsed() >= limit - 20, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(client.body(), QByteArray());
}

QTEST_GUILESS_MAIN(TestSharedMulti)
#include "tst_sharedmulti.moc"
