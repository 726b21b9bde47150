// The rotating proxy's pieces on their own: the rotation and the sessions,
// the reading of HTTP messages and the headers passed on, the log's
// targets, the credentials of a request, the pool file.
#include "core/list/listfile.h"
#include "serve/authfile.h"
#include "serve/httpmessage.h"
#include "serve/metrics.h"
#include "serve/metricsmerge.h"
#include "serve/poolfile.h"
#include "serve/requestlog.h"
#include "serve/upstreampool.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace vandrel;
using namespace vandrel::serve;

Q_DECLARE_METATYPE(vandrel::serve::RequestRecord)

namespace {

std::vector<std::pair<QByteArray, ProxyEntry>> entries(int count)
{
    std::vector<std::pair<QByteArray, ProxyEntry>> list;
    for (int i = 0; i < count; ++i) {
        ProxyEntry e;
        e.host = "10.0.0." + QByteArray::number(i + 1);
        e.port = 8080;
        list.emplace_back(e.host + "\t8080", e);
    }
    return list;
}

// The last byte of each pick's host, one character a pick.
QByteArray picks(UpstreamPool &pool, int count, const QByteArray &session = {})
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        const UpstreamRef u = pool.pick(session, {});
        out += u ? u->entry.host.back() : '-';
    }
    return out;
}

} // namespace

class TestServePieces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundRobin_data();
    void roundRobin();
    void triedAndTakenOut();
    void sessions();
    void fastestKeepsAShare();
    void replaceKeepsState();
    void sessionsByHash();
    void metricsMerged();
    void cumulativeFamilies();
    void headEnd_data();
    void headEnd();
    void requestFraming_data();
    void requestFraming();
    void replyFraming();
    void hopByHopHeaders();
    void loggedTargets_data();
    void loggedTargets();
    void logLines_data();
    void logLines();
    void basicCredentials();
    void poolFile();
};

void TestServePieces::roundRobin_data()
{
    QTest::addColumn<int>("every");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("each") << 1 << QByteArray("1231231");
    QTest::newRow("every 2") << 2 << QByteArray("1122331122");
    QTest::newRow("every 3") << 3 << QByteArray("1112223331");
}

void TestServePieces::roundRobin()
{
    QFETCH(int, every);
    QFETCH(QByteArray, expected);
    UpstreamPool pool(Rotation::RoundRobin, every);
    pool.replace(entries(3));
    QCOMPARE(picks(pool, int(expected.size())), expected);
}

void TestServePieces::triedAndTakenOut()
{
    UpstreamPool pool;
    pool.replace(entries(3));
    QCOMPARE(picks(pool, 1), QByteArray("1"));
    pool.takeOut(pool.upstreams()[1]);
    QCOMPARE(pool.upCount(), 2);
    QCOMPARE(picks(pool, 4), QByteArray("3131"));
    // A retry goes to one not yet tried, and finds none once all were.
    const UpstreamRef first = pool.pick({}, {});
    const UpstreamRef second = pool.pick({}, {first});
    QVERIFY(second && second != first);
    QVERIFY(!pool.pick({}, {first, second}));
    pool.takeOut(pool.upstreams()[0]);
    pool.takeOut(pool.upstreams()[2]);
    QCOMPARE(picks(pool, 2), QByteArray("--"));
    pool.bringBack(pool.upstreams()[1]);
    QCOMPARE(picks(pool, 2), QByteArray("22"));
}

void TestServePieces::sessions()
{
    QCOMPARE(sessionOf("bob-session-a1"), QByteArray("a1"));
    QCOMPARE(userWithoutSession("bob-session-a1"), QByteArray("bob"));
    QCOMPARE(sessionOf("bob"), QByteArray());
    UpstreamPool pool;
    pool.replace(entries(3));
    QCOMPARE(picks(pool, 3, "a"), QByteArray("111"));
    QCOMPARE(picks(pool, 2, "b"), QByteArray("22"));
    QCOMPARE(picks(pool, 1), QByteArray("3"));
    QCOMPARE(picks(pool, 1, "a"), QByteArray("1"));
    // Its upstream out, the session moves on, and stays where it moved.
    pool.takeOut(pool.upstreams()[0]);
    const QByteArray moved = picks(pool, 1, "a");
    QVERIFY(moved != "1" && moved != "-");
    QCOMPARE(picks(pool, 2, "a"), moved + moved);
}

void TestServePieces::fastestKeepsAShare()
{
    UpstreamPool pool(Rotation::Fastest);
    pool.replace(entries(3));
    pool.recordConnect(pool.upstreams()[0], 50);
    pool.recordConnect(pool.upstreams()[1], 5);
    pool.recordConnect(pool.upstreams()[2], 90);
    const QByteArray seen = picks(pool, 50);
    QVERIFY(seen.count('1') > 0 && seen.count('3') > 0);
    QVERIFY(seen.count('2') >= 50 - 50 / UpstreamPool::FastestShare);
}

void TestServePieces::replaceKeepsState()
{
    UpstreamPool pool;
    pool.replace(entries(2));
    pool.takeOut(pool.upstreams()[0]);
    pool.recordRequest(pool.upstreams()[1], false, 0.01);
    auto next = entries(3);
    std::swap(next[0], next[2]);
    const std::vector<UpstreamRef> back = pool.replace(next);
    QCOMPARE(qsizetype(pool.upstreams().size()), qsizetype(3));
    QCOMPARE(pool.upstreams()[0]->entry.host, QByteArray("10.0.0.3"));
    QVERIFY(pool.upstreams()[0]->up);
    QVERIFY(pool.upstreams()[2]->up); // 10.0.0.1 is back: the list says so
    QCOMPARE(qsizetype(back.size()), qsizetype(1));
    QCOMPARE(back[0], pool.upstreams()[2]);
    QCOMPARE(pool.upstreams()[1]->requests, quint64(1));

    // From a history, an out one comes back only with fresh word of it.
    pool.takeOut(pool.upstreams()[0]);
    pool.takeOut(pool.upstreams()[2]);
    const QSet<QByteArray> fresh{next[2].first, "10.0.0.9\t8080"};
    const std::vector<UpstreamRef> freshBack = pool.replace(next, &fresh);
    QVERIFY(!pool.upstreams()[0]->up);
    QVERIFY(pool.upstreams()[1]->up);
    QVERIFY(pool.upstreams()[2]->up);
    QCOMPARE(qsizetype(freshBack.size()), qsizetype(1));
    QCOMPARE(freshBack[0], pool.upstreams()[2]);
}

// Sessions by hash: the same upstream for a name in every pool that has the
// same ones up, whatever each pool's rotation did before; the next one
// while it is out, and back to it after.
void TestServePieces::sessionsByHash()
{
    UpstreamPool a;
    UpstreamPool b(Rotation::Random);
    for (UpstreamPool *pool : {&a, &b}) {
        pool->setSessionsByHash(true);
        pool->replace(entries(5));
    }
    b.pick({}, {});
    b.pick({}, {});
    QSet<QByteArray> chosen;
    for (int s = 0; s < 20; ++s) {
        const QByteArray session = "s" + QByteArray::number(s);
        const UpstreamRef first = a.pick(session, {});
        QCOMPARE(a.pick(session, {}), first);
        QCOMPARE(b.pick(session, {})->key, first->key);
        chosen.insert(first->key);
    }
    QVERIFY(chosen.size() > 1);
    const UpstreamRef first = a.pick("s0", {});
    a.takeOut(first);
    const UpstreamRef second = a.pick("s0", {});
    QVERIFY(second && second != first);
    QVERIFY(a.pick("s0", {second}) != second); // tried: the next one
    a.bringBack(first);
    QCOMPARE(a.pick("s0", {}), first);
}

// The workers' figures as one: counters summed, an upstream up when any
// worker has it up, the count of those, one known to one worker only.
void TestServePieces::metricsMerged()
{
    UpstreamPool one;
    UpstreamPool two;
    one.replace(entries(2));
    two.replace(entries(3));
    one.recordRequest(one.upstreams()[0], false, 0.02);
    two.recordRequest(two.upstreams()[0], true, 0.2);
    two.recordRequest(two.upstreams()[2], false, 0.002);
    one.takeOut(one.upstreams()[1]);
    two.takeOut(two.upstreams()[0]);
    const QByteArray merged = mergeMetrics({metricsText(one, 3, 1), metricsText(two, 4, 0)});
    const auto has = [&merged](const QByteArray &line) { return merged.contains('\n' + line + '\n'); };
    QVERIFY2(has("vandrel_serve_requests_total{upstream=\"http://10.0.0.1:8080\"} 2"), merged.constData());
    QVERIFY(has("vandrel_serve_failures_total{upstream=\"http://10.0.0.1:8080\"} 1"));
    QVERIFY(has("vandrel_serve_requests_total{upstream=\"http://10.0.0.3:8080\"} 1"));
    QVERIFY(has("vandrel_serve_request_duration_seconds_bucket{upstream=\"http://10.0.0.1:8080\",le=\"0.025\"} 1"));
    QVERIFY(has("vandrel_serve_request_duration_seconds_count{upstream=\"http://10.0.0.1:8080\"} 2"));
    QVERIFY(has("vandrel_serve_request_duration_seconds_sum{upstream=\"http://10.0.0.1:8080\"} 0.22"));
    QVERIFY(has("vandrel_serve_upstream_up{upstream=\"http://10.0.0.1:8080\"} 1"));
    QVERIFY(has("vandrel_serve_upstream_up{upstream=\"http://10.0.0.2:8080\"} 1"));
    QVERIFY(has("vandrel_serve_upstreams_up 3"));
    QVERIFY(has("vandrel_serve_upstreams 3"));
    QVERIFY(has("vandrel_serve_connections_open 7"));
    QVERIFY(has("vandrel_serve_connections_refused_total 1"));
    QCOMPARE(merged.count("# TYPE vandrel_serve_requests_total counter\n"), 1);
    QVERIFY(merged.indexOf("# TYPE vandrel_serve_requests_total") < merged.indexOf("vandrel_serve_requests_total{"));
}

// What an ended worker leaves in the totals: its counters, histograms and
// summaries, with their HELP and TYPE lines; not its gauges.
void TestServePieces::cumulativeFamilies()
{
    const QByteArray text = "# HELP a_total Requests.\n# TYPE a_total counter\na_total{u=\"x\"} 3\n"
                            "# HELP open Connections open.\n# TYPE open gauge\nopen 7\n"
                            "# TYPE d_seconds histogram\nd_seconds_bucket{le=\"1\"} 2\nd_seconds_sum 0.5\n"
                            "d_seconds_count 2\n# HELP up Up.\n# TYPE up gauge\nup{u=\"x\"} 1\n"
                            "# TYPE s summary\ns_count 4\n";
    QCOMPARE(serve::cumulativeFamilies(text),
             QByteArray("# HELP a_total Requests.\n# TYPE a_total counter\na_total{u=\"x\"} 3\n"
                        "# TYPE d_seconds histogram\nd_seconds_bucket{le=\"1\"} 2\nd_seconds_sum 0.5\n"
                        "d_seconds_count 2\n# TYPE s summary\ns_count 4\n"));
    // Summed with a live worker's figures, the counters add up.
    const QByteArray merged =
        mergeMetrics({serve::cumulativeFamilies(text), QByteArray("# TYPE a_total counter\na_total{u=\"x\"} 2\n")});
    QVERIFY2(merged.contains("a_total{u=\"x\"} 5\n"), merged.constData());
    QVERIFY(!merged.contains("open"));
}

void TestServePieces::headEnd_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("end");
    QTest::newRow("CR LF") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\nBODY") << qsizetype(27);
    QTest::newRow("LF alone") << QByteArray("GET / HTTP/1.1\nHost: a\n\nBODY") << qsizetype(24);
    QTest::newRow("not yet") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << qsizetype(-1);
    QTest::newRow("empty") << QByteArray() << qsizetype(-1);
}

void TestServePieces::headEnd()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, end);
    QCOMPARE(serve::headEnd(bytes), end);
}

void TestServePieces::requestFraming_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body"); // what follows the head
    QTest::addColumn<qsizetype>("bodyLength");
    QTest::addColumn<bool>("keepAlive");
    QTest::newRow("GET") << QByteArray("GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n") << QByteArray("GET next")
                         << qsizetype(0) << true;
    QTest::newRow("length") << QByteArray("POST http://a/ HTTP/1.1\r\nContent-Length: 5\r\n\r\n")
                            << QByteArray("12345GET next") << qsizetype(5) << true;
    QTest::newRow("chunked") << QByteArray("POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << QByteArray("3\r\nabc\r\n0\r\n\r\nGET next") << qsizetype(13) << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET http://a/ HTTP/1.0\r\n\r\n") << QByteArray() << qsizetype(0) << false;
}

// A body is counted as it is, framing and all, and ends where the next
// request begins.
void TestServePieces::requestFraming()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(qsizetype, bodyLength);
    QFETCH(bool, keepAlive);
    HttpMessage message(HttpMessage::Type::Request);
    QVERIFY(message.parseHead(head));
    QCOMPARE(message.keepAlive, keepAlive);
    // All at once, and a byte at a time: the body may come in any pieces.
    HttpMessage whole(HttpMessage::Type::Request);
    QVERIFY(whole.parseHead(head));
    QCOMPARE(whole.parseBody(body), bodyLength);
    QVERIFY(whole.complete());
    qsizetype taken = 0;
    while (!message.complete() && taken < body.size()) {
        const qsizetype n = message.parseBody(QByteArrayView(body).sliced(taken, 1));
        QVERIFY(n >= 0);
        taken += n;
    }
    QVERIFY(message.complete());
    QCOMPARE(taken, bodyLength);
}

void TestServePieces::replyFraming()
{
    HttpMessage reply(HttpMessage::Type::Reply);
    QVERIFY(reply.parseHead("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true));
    QVERIFY(reply.complete()); // a reply to HEAD
    reply.reset();
    QVERIFY(reply.parseHead("HTTP/1.1 200 OK\r\n\r\n"));
    QVERIFY(reply.endsAtClose());
    reply.reset();
    QVERIFY(reply.parseHead("HTTP/1.1 204 No Content\r\n\r\n"));
    QVERIFY(reply.complete() && !reply.endsAtClose());
    reply.reset();
    QVERIFY(reply.parseHead("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"));
    QCOMPARE(reply.status, 407);
    QCOMPARE(reply.reason, QByteArray("Proxy Authentication Required"));
    reply.reset();
    QVERIFY(!reply.parseHead("SSH-2.0-OpenSSH\r\n\r\n"));
}

void TestServePieces::hopByHopHeaders()
{
    HttpMessage request(HttpMessage::Type::Request);
    QVERIFY(request.parseHead("GET http://a/ HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, X-Secret\r\n"
                              "X-Secret: 1\r\nProxy-Authorization: Basic Ym9iOnM=\r\nProxy-Connection: close\r\n"
                              "Keep-Alive: 300\r\nTE: trailers\r\nUpgrade: h2c\r\nTransfer-Encoding: chunked\r\n"
                              "Accept: */*\r\n\r\n"));
    QCOMPARE(endToEndHeaders(request.headers), QByteArray("Host: a\r\nTransfer-Encoding: chunked\r\nAccept: */*\r\n"));
}

void TestServePieces::loggedTargets_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("URL") << QByteArray("http://a.example/x?y=1") << QByteArray("http://a.example/x?y=1");
    QTest::newRow("URL with credentials")
        << QByteArray("http://bob:s3cret@a.example/x@y") << QByteArray("http://a.example/x@y");
    QTest::newRow("authority") << QByteArray("bob:pw@a.example:443") << QByteArray("a.example:443");
    QTest::newRow("control characters") << QByteArray("http://a/\x1b[31m x") << QByteArray("http://a/\\x1b[31m\\x20x");
    // Cut at 512 bytes: one short of it is whole.
    const QByteArray path(511 - 9, 'p');
    QTest::newRow("511 bytes") << "http://a/" + path << "http://a/" + path;
    QTest::newRow("512 bytes") << "http://a/" + path + 'q' << "http://a/" + path + "q...";
    QTest::newRow("longer") << "http://a/" + path + "qrs"
                            << "http://a/" + path + "q...";
}

void TestServePieces::loggedTargets()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, logged);
    QCOMPARE(loggedTarget(target), logged);
}

void TestServePieces::logLines_data()
{
    QTest::addColumn<RequestRecord>("record");
    QTest::addColumn<int>("worker");
    QTest::addColumn<QByteArray>("line");
    RequestRecord plain;
    plain.client = "127.0.0.1";
    plain.method = "GET";
    plain.target = "http://bob:pw@a.example/x";
    plain.upstream = "http://10.0.0.7:3128";
    plain.status = 200;
    plain.bytesUp = 12;
    plain.bytesDown = 1234567890123;
    plain.ms = 84;
    plain.connectMs = 3;
    plain.tries = 1;
    QTest::newRow("request") << plain << -1
                             << QByteArray("127.0.0.1 GET http://a.example/x upstream=http://10.0.0.7:3128 status=200 "
                                           "up=12 down=1234567890123 ms=84 connect-ms=3 tries=1\n");
    RequestRecord failed = plain;
    failed.upstream.clear();
    failed.status = 503;
    failed.bytesUp = 0;
    failed.bytesDown = 0;
    failed.ms = 0;
    failed.connectMs = -1;
    failed.tries = 0;
    failed.note = "no-upstream";
    QTest::newRow("failed, in a worker")
        << failed << 3
        << QByteArray("127.0.0.1 GET http://a.example/x upstream=- status=503 up=0 down=0 ms=0 connect-ms=- tries=0 "
                      "error=no-upstream worker=3\n");
}

// A line starts with the time in UTC, to the millisecond, then the record.
void TestServePieces::logLines()
{
    QFETCH(RequestRecord, record);
    QFETCH(int, worker);
    QFETCH(QByteArray, line);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QByteArray text = RequestLog::line(record, worker);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const qsizetype space = text.indexOf(' ');
    const QByteArray when = text.first(space);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                 .match(QString::fromLatin1(when))
                 .hasMatch(),
             when.constData());
    const QDateTime logged = QDateTime::fromString(QString::fromLatin1(when), Qt::ISODateWithMs);
    QVERIFY2(logged >= before.addMSecs(-1) && logged <= after, when.constData());
    QCOMPARE(text.sliced(space + 1), line);
}

void TestServePieces::basicCredentials()
{
    QByteArray user, password;
    QVERIFY(parseBasicCredentials("Basic " + QByteArray("bob:pa:ss").toBase64(), &user, &password));
    QCOMPARE(user, QByteArray("bob"));
    QCOMPARE(password, QByteArray("pa:ss"));
    QVERIFY(parseBasicCredentials("basic  " + QByteArray("a:").toBase64() + ' ', &user, &password));
    QVERIFY(!parseBasicCredentials("Bearer abc", &user, &password));
    QVERIFY(!parseBasicCredentials("Basic !!!", &user, &password));
    QVERIFY(!parseBasicCredentials("Basic " + QByteArray("nocolon").toBase64(), &user, &password));
}

// The window's lines with and without a verdict, loose lines, a bad line.
void TestServePieces::poolFile()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("pool.txt"));
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("10.0.0.1\t8080\t10.0.0.1\tanonymous\t4\r\n"
               "socks5://u:p@10.0.0.2\t1080\t\t\t\r\n"
               "10.0.0.3\t3128\t10.0.0.3\tnon-anonymous\t9\tnote\r\n"
               "# a comment\n"
               "socks4://10.0.0.4:1080\n");
    file.close();
    PoolContents verdicts = readPool(name, false);
    QCOMPARE(verdicts.lines, qsizetype(4));
    QCOMPARE(verdicts.unverdicted, qsizetype(2));
    QCOMPARE(qsizetype(verdicts.entries.size()), qsizetype(2));
    QCOMPARE(verdicts.entries[1].second.host, QByteArray("10.0.0.3"));
    PoolContents all = readPool(name, true);
    QCOMPARE(qsizetype(all.entries.size()), qsizetype(4));
    QCOMPARE(all.entries[1].second.kind, ProxyKind::Socks5);
    QCOMPARE(all.entries[1].second.password, QByteArray("p"));
    QCOMPARE(all.entries[3].second.kind, ProxyKind::Socks4);

    QVERIFY(file.open(QIODevice::Append));
    file.write("no proxy here\n");
    file.close();
    QVERIFY_THROWS_EXCEPTION(ListFileError, readPool(name, true));
}

QTEST_GUILESS_MAIN(TestServePieces)
#include "tst_servepieces.moc"
