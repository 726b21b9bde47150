// The direct fetch of the test page before a run: what it finds wrong, and
// the page it keeps as the baseline, headers and body.

#include "core/check/directfetch.h"
#include "loopbackhttpserver.h"

#include <QSignalSpy>
#include <QTest>

using vandrel::DirectFetch;
using vandrel::DirectFetchOutcome;
using vandrel::DirectFetchRequest;
using Problem = vandrel::DirectFetchOutcome::Problem;

Q_DECLARE_METATYPE(Problem)

namespace {

// Serves both as the page body and as the key to look for, so a page made of it holds the key.
constexpr QByteArrayView Key = "Proxy judge page";

// Runs one DirectFetch to its end and hands back its outcome. The spy is connected before start(),
// so that an early finish is counted too. A timeout gives a warning, and the caller's comparisons
// then judge whatever outcome there is.
DirectFetchOutcome fetch(const DirectFetchRequest &request)
{
    DirectFetch direct(request);
    QSignalSpy finished(&direct, &DirectFetch::finished);
    direct.start();
    // The signal has to come after start() returns: wait() looks for a new emission, so one that
    // came earlier would leave it waiting for the full 20 seconds.
    if (finished.count() != 0)
        qWarning("finished inside start()");
    if (!finished.wait(20000))
        qWarning("the direct fetch did not finish");
    return direct.outcome();
}

} // namespace

// The servers are local objects of each test and have to live until fetch() returns, because it
// asks them for their pages while it waits.
class TestDirectFetch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void problems_data();
    void problems();
    void keepsTheFinalPageAsBaseline();
    void findsTheCallersAddress();
};

// The 404 row serves a body that does hold the key and still expects Unreachable: a bad status
// outweighs a matching page.
void TestDirectFetch::problems_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<Problem>("problem");
    QTest::newRow("the page holds the key") << 200 << Key.toByteArray() << Key.toByteArray() << Problem::None;
    QTest::newRow("not found") << 404 << Key.toByteArray() << Key.toByteArray() << Problem::Unreachable;
    QTest::newRow("no key to look for") << 200 << Key.toByteArray() << QByteArray() << Problem::NoKey;
    QTest::newRow("the key is not there")
        << 200 << QByteArray("another page") << Key.toByteArray() << Problem::KeyMissing;
    // The body holds the key with its quotes escaped, as say \"hi\", so a plain search for say
    // "hi" would miss it. The escaped form has to count as found.
    QTest::newRow("the key as our judge's JSON escapes it")
        << 200 << QByteArray(R"({"key":"say \"hi\""})") << QByteArray(R"(say "hi")") << Problem::None;
}

void TestDirectFetch::problems()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, key);
    QFETCH(Problem, problem);
    LoopbackHttpServer server(LoopbackHttpServer::status(status, body));
    QVERIFY(server.listen());
    const DirectFetchOutcome outcome = fetch({server.url(), key, {}, {}, {}, false});
    QCOMPARE(outcome.problem, problem);
    // A message comes with every problem in the table, and there is none when the page is fine.
    QCOMPARE(outcome.message.isEmpty(), problem == Problem::None);
    // The baseline is filled in even when there is a problem: the 404 row expects status 404 and
    // the body that came with it.
    QCOMPARE(outcome.baseline.status, status);
    QCOMPARE(outcome.baseline.body, body);

    // Nothing listens: no page at all.
    const quint16 port = refusedLoopbackPort();
    // This part runs for every row, the one with an empty key included. There too the answer is
    // Unreachable and not NoKey. Status 0 stands for no response.
    const DirectFetchOutcome none = fetch({QStringLiteral("http://127.0.0.1:%1/").arg(port), key, {}, {}, {}, false});
    QCOMPARE(none.problem, Problem::Unreachable);
    QCOMPARE(none.baseline.status, 0);
}

void TestDirectFetch::keepsTheFinalPageAsBaseline()
{
    // Through a redirect: the page that came at the end, with its own
    // headers only.
    LoopbackHttpServer page([](const HttpRequest &) {
        return LoopbackHttpServer::reply(200, Key.toByteArray(), {{"X-Judge", "final"}, {"Cache-Control", "no-store"}});
    });
    QVERIFY(page.listen());
    LoopbackHttpServer redirect(LoopbackHttpServer::redirectTo(page.url(QStringLiteral("/judge"))));
    QVERIFY(redirect.listen());
    const DirectFetchOutcome outcome = fetch({redirect.url(), Key.toByteArray(), {}, {}, {}, false});
    QCOMPARE(outcome.problem, Problem::None);
    // The baseline keeps the URL that was asked for, though its status, body and headers are those
    // of the page the redirect led to.
    QCOMPARE(outcome.baseline.url, redirect.url());
    QCOMPARE(outcome.baseline.status, 200);
    QCOMPARE(outcome.baseline.body, Key.toByteArray());
    QCOMPARE(outcome.baseline.connectedTo, QByteArray("127.0.0.1"));
    // contains() on the list compares whole lines, so the header has to be stored as "Name: value"
    // without its line end.
    QVERIFY2(outcome.baseline.headers.contains("X-Judge: final"), outcome.baseline.headers.join('|').constData());
    QVERIFY(outcome.baseline.headers.contains("Cache-Control: no-store"));
    for (const QByteArray &line : outcome.baseline.headers) {
        QVERIFY2(!line.startsWith("Location:"), line.constData()); // the redirect's are gone
        QVERIFY(!line.endsWith('\n') && !line.endsWith('\r'));
    }
}

void TestDirectFetch::findsTheCallersAddress()
{
    // A page that shows one address besides the judge's own: the caller's.
    LoopbackHttpServer page(
        LoopbackHttpServer::status(200, Key.toByteArray() + "\nREMOTE_ADDR=192.0.2.44\nSERVER_ADDR=127.0.0.1\n"));
    QVERIFY(page.listen());
    // The last field is true here and false in the other tests; with it on, the fetch also looks
    // for an address in the page.
    DirectFetchRequest request{page.url(), Key.toByteArray(), {}, {}, {}, true};
    DirectFetchOutcome outcome = fetch(request);
    QCOMPARE(outcome.problem, Problem::None);
    QCOMPARE(outcome.address, QByteArray("192.0.2.44"));

    // With two candidates left there is no telling which is the caller's, so the fetch reports a
    // problem instead of choosing one.
    LoopbackHttpServer two(LoopbackHttpServer::status(200, Key.toByteArray() + "\n192.0.2.44 198.51.100.2\n"));
    QVERIFY(two.listen());
    request.url = two.url();
    QCOMPARE(fetch(request).problem, Problem::SeveralAddresses);

    // The page is fine as far as the key goes; the missing address alone makes it a problem.
    LoopbackHttpServer none(LoopbackHttpServer::status(200, Key.toByteArray()));
    QVERIFY(none.listen());
    request.url = none.url();
    QCOMPARE(fetch(request).problem, Problem::NoAddress);
}

// Gives the tests a QCoreApplication, which the event loop behind wait() needs.
QTEST_GUILESS_MAIN(TestDirectFetch)
#include "tst_directfetch.moc"
