// vandrel-check over lists at URLs, served by loopback servers: a plain
// list, one with socks5:// prefixes, an HTML table, a JSON answer, pages that
// fail (empty, 404, too large, never answering), the same entry in three
// sources, a file of sources, the source proxy, and where the results go.

#include "checkprogram.h"
#include "core/list/listfile.h"
#include "core/list/proxytable.h"
#include "core/net/sourcefetch.h"
#include "loopbackhttpserver.h"
#include "testenvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#  include <csignal>
#endif

namespace {

// Both judge_ and proxy_ serve pages with this phrase, so a page from either passes for the
// judge's.
const QByteArray KeyPhrase = "Sources judge";

// Every JSON line of standard output by "host:port".
QHash<QString, QJsonObject> jsonByEntry(const QByteArray &out)
{
    QHash<QString, QJsonObject> byEntry;
    for (const QByteArray &line : out.split('\n')) {
        // The output ends in a newline, which leaves an empty piece after the last line.
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        byEntry.insert(object.value(QStringLiteral("host")).toString() + QLatin1Char(':')
                           + QString::number(object.value(QStringLiteral("port")).toInteger()),
                       object);
    }
    return byEntry;
}

// A row of a list file as a run that found nothing writes it: no address,
// no verdict, the time of a refused connection.
QByteArray refusedRow(const QByteArray &host, const QByteArray &port, const QByteArray &extra = {})
{
    return host + '\t' + port + "\t\t\t0\t" + extra + "\r\n";
}

// Keeps the order of the array, which the tests compare. An absent field gives an empty list, just
// as an empty array does.
QStringList sourcesOf(const QJsonObject &object)
{
    QStringList names;
    for (const QJsonValue &value : object.value(QStringLiteral("sources")).toArray())
        names.append(value.toString());
    return names;
}

} // namespace

// The servers run inside the test on its own event loop, while the checker is a separate process.
// They are shared and live as long as the object, so a test that counts requests on judge_ or
// proxy_ must subtract those of earlier tests.
class TestCheckSources : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void manySourcesMergedFailuresNamed();
    void noSourceGivesAnEntry();
    void resultsGoToStandardOutputOrNowhere();
    void sourcesFileWithKinds();
    void throughTheSourceProxy();
    void listFileMergedWithSources();
    void usageErrors_data();
    void usageErrors();
    void readmeExample();
    void shardKeepsTheSources();
#ifdef Q_OS_UNIX
    void stopWhileFetching();
    void watchKeepsALeftEntryOnePassMore();
#endif

private:
    // A loopback server that answers every request with `reply`.
    LoopbackHttpServer *serve(const QByteArray &reply);
    // Options common to the runs; a test appends its own sources and output options.
    QStringList arguments() const;

    std::unique_ptr<LoopbackHttpServer> judge_;
    // The one proxy that works: the judge's page for any request.
    std::unique_ptr<LoopbackHttpServer> proxy_;
    // Owns what serve() hands out. The pointers stay valid when the vector grows, because only the
    // unique_ptrs move.
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers_;
    QByteArray refused_; // a port on loopback where nothing listens
};

void TestCheckSources::initTestCase()
{
    judge_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::echoPage(KeyPhrase));
    QVERIFY(judge_->listen());
    proxy_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::echoPage(KeyPhrase));
    QVERIFY(proxy_->listen());
    // Kept as text because it is mostly pasted into list bodies. Connections to it must go on
    // being refused through the whole run, or the rows from refusedRow() no longer match.
    refused_ = QByteArray::number(refusedLoopbackPort());
}

LoopbackHttpServer *TestCheckSources::serve(const QByteArray &reply)
{
    // The reply is captured by value, since the server answers long after this call has returned.
    auto server = std::make_unique<LoopbackHttpServer>([reply](const HttpRequest &) { return reply; });
    // Callers have to check for null, which they do with QVERIFY before the first use.
    if (!server->listen())
        return nullptr;
    servers_.push_back(std::move(server));
    return servers_.back().get();
}

QStringList TestCheckSources::arguments() const
{
    // Long enough for a busy machine: only the silent list waits for it.
    return CheckProgram::judgeArguments(judge_->url(), KeyPhrase) << QStringLiteral("--timeout") << QStringLiteral("5");
}

// Eight sources, four good and four failing, are merged in one run. The good ones overlap on
// purpose, so that the counts below show whether an entry is merged or checked twice.
void TestCheckSources::manySourcesMergedFailuresNamed()
{
    const QByteArray shared = "127.0.0.1:" + QByteArray::number(proxy_->port());
    // proxy_ is shared between tests, so the requests it has already seen are taken off further
    // down.
    const int proxyRequests = int(proxy_->requests().size());
    // The "#" line is a comment in the list and must give no entry.
    LoopbackHttpServer *plain =
        serve(LoopbackHttpServer::reply(200, "# fresh\n" + shared + "\n127.0.0.2:" + refused_ + "\n"));
    LoopbackHttpServer *socks = serve(
        LoopbackHttpServer::reply(200, "socks5://127.0.0.3:" + refused_ + "\nsocks5://127.0.0.4:" + refused_ + "\n"));
    QByteArray table = "<html><body><table><tr><th>IP</th><th>Port</th></tr>\n";
    for (int r = 0; r < 300; ++r)
        table += "<tr><td>127.0.1." + QByteArray::number(r % 250) + "</td><td>"
            + (r == 7 ? QByteArray::number(proxy_->port()) : refused_) + "</td><td>DE</td></tr>\n";
    // The shared entry appears once more, inside the table. The footer holds a well-formed entry
    // outside it, which must be ignored when a page has a table.
    table += "<tr><td>127.0.0.1</td><td>" + QByteArray::number(proxy_->port())
        + "</td></tr></table><footer>127.0.0.9:" + refused_ + "</footer></body></html>";
    LoopbackHttpServer *html = serve(LoopbackHttpServer::reply(200, table, {{"Content-Type", "text/html"}}));
    // One port is a JSON number and the other a string; both forms have to be read.
    LoopbackHttpServer *json =
        serve(LoopbackHttpServer::reply(200,
                                        R"({"data":[{"ip":"127.0.0.1","port":)" + QByteArray::number(proxy_->port())
                                            + R"(},{"ip":"127.0.0.5","port":")" + refused_ + R"("}]})"));
    LoopbackHttpServer *empty = serve(LoopbackHttpServer::reply(200, {}));
    LoopbackHttpServer *missing = serve(LoopbackHttpServer::reply(404, "no such list"));
    // A line has 13 bytes, so this is the smallest whole number of lines above the limit. For 16
    // MiB, 16777216 bytes, it is 1290556 lines or 16777228 bytes. They are valid entries, yet none
    // of them may be taken from an oversized list.
    LoopbackHttpServer *large = serve(
        LoopbackHttpServer::reply(200, QByteArray("127.0.0.6:80\n").repeated(vandrel::SourceFetch::MaxSize / 13 + 1)));
    // Not made with serve(), which can only build servers that answer.
    auto silent = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::silent());
    QVERIFY(plain && socks && html && json && empty && missing && large && silent->listen());

    const QString output = TestEnvironment::instance().path(QStringLiteral("many-out.txt"));
    const QString plainUrl = plain->url(QStringLiteral("/plain.txt"));
    const QString htmlUrl = html->url(QStringLiteral("/table.html"));
    const QString jsonUrl = json->url(QStringLiteral("/api?format=json"));
    // The order of the sources matters: it sets the order of the names in "sources" and of the
    // rows in the output file.
    const CheckOutcome outcome = CheckProgram::run(
        arguments() << QStringLiteral("--json") << QStringLiteral("-o") << output << plainUrl
                    << QStringLiteral("--source") << socks->url(QStringLiteral("/socks5.txt"))
                    << QStringLiteral("--source") << htmlUrl << QStringLiteral("--source") << jsonUrl
                    << QStringLiteral("--source") << empty->url() << QStringLiteral("--source")
                    << missing->url(QStringLiteral("/gone.txt")) << QStringLiteral("--source") << large->url()
                    << QStringLiteral("--source") << silent->url(QStringLiteral("/never")));
    // Failed sources do not make the run fail as long as another gave entries;
    // noSourceGivesAnEntry() covers the other case.
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());

    // The failing sources named, each once, and again in the summary.
    const QByteArray err = outcome.err;
    QVERIFY2(err.contains("source " + empty->url().toLatin1() + ": no proxy found in it\n"), err);
    QVERIFY2(
        err.contains("source " + missing->url(QStringLiteral("/gone.txt")).toLatin1() + ": not found (HTTP 404)\n"),
        err);
    QVERIFY2(err.contains("source " + large->url().toLatin1() + ": larger than 16 MiB\n"), err);
    QVERIFY2(err.contains("source " + silent->url(QStringLiteral("/never")).toLatin1()
                          + ": no whole answer within the time-out\n"),
             err);
    // The summary has to be the last line on standard error.
    const QByteArray summary = outcome.errorLines().constLast();
    // The four are the empty page, the 404, the oversized list and the one that never answers.
    QVERIFY2(summary.contains("; 4 of 8 sources failed: "), summary);
    QVERIFY2(summary.contains(missing->url(QStringLiteral("/gone.txt")).toLatin1() + " (not found (HTTP 404))"),
             summary);

    // 1 shared + 1 plain + 2 socks5 + 250 table addresses (the port of row 7,
    // where nothing listens on that address, makes one more) + 1 JSON; not
    // the footer's.
    const QHash<QString, QJsonObject> byEntry = jsonByEntry(outcome.out);
    QCOMPARE(byEntry.size(), 1 + 1 + 2 + 251 + 1);
    // The sum above is 256, and only the shared entry has a proxy behind it.
    QVERIFY2(summary.startsWith("checked 256 of 256: 1 anonymous"), summary);
    QVERIFY(!byEntry.contains(QStringLiteral("127.0.0.9:") + QString::fromLatin1(refused_)));
    // Checked once, the three sources named.
    const QJsonObject sharedLine = byEntry.value(QString::fromLatin1(shared));
    QCOMPARE(sharedLine.value(QStringLiteral("verdict")).toString(), QStringLiteral("anonymous"));
    // The names follow the command line, not the order in which the answers came in.
    QCOMPARE(sourcesOf(sharedLine), (QStringList{plainUrl, htmlUrl, jsonUrl}));
    // A single request shows that duplicates are merged before the checks start, not just in the
    // output.
    QCOMPARE(int(proxy_->requests().size()) - proxyRequests, 1);
    const QJsonObject socksLine = byEntry.value(QStringLiteral("socks5://127.0.0.3:") + QString::fromLatin1(refused_));
    QCOMPARE(socksLine.value(QStringLiteral("kind")).toString(), QStringLiteral("socks5"));
    QCOMPARE(socksLine.value(QStringLiteral("failure")).toString(), QStringLiteral("refused"));
    QCOMPARE(sourcesOf(socksLine), QStringList{socks->url(QStringLiteral("/socks5.txt"))});

    // The results as a list file, every entry once; the sources got GETs
    // alone.
    const vandrel::ProxyTable written = vandrel::readProxyList(output);
    // Read back with the program's own list reader, so this also covers that the written file
    // parses.
    QCOMPARE(written.rowCount(), 256);
    // The shared entry opens the first source and so the file. Replacing the colon turns host:port
    // into the row's first two columns; the address and the verdict follow, which refusedRow()
    // leaves empty.
    QVERIFY(readTestFile(output).startsWith(QByteArray(shared).replace(':', '\t') + "\t127.0.0.1\tanonymous\t"));
    for (const LoopbackHttpServer *server : {plain, socks, html, json}) {
        // One fetch for each source: a good answer is not asked for twice.
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().constFirst().method, QByteArray("GET"));
    }
}

void TestCheckSources::noSourceGivesAnEntry()
{
    // A page that arrives with status 200 but holds no proxy counts as failed, like the 404 beside
    // it.
    LoopbackHttpServer *empty = serve(LoopbackHttpServer::reply(200, "<html>none today</html>"));
    LoopbackHttpServer *missing = serve(LoopbackHttpServer::reply(404, {}));
    QVERIFY(empty && missing);
    // --quiet too names them: they are errors, even when the run goes on.
    const CheckOutcome outcome = CheckProgram::run(arguments() << QStringLiteral("-q") << empty->url()
                                                               << QStringLiteral("--source") << missing->url());
    // Status 1 here, against 0 when at least one source gave an entry.
    QVERIFY2(outcome.finished && outcome.exitCode == 1, outcome.describe());
    QVERIFY2(outcome.err.contains("no source gave an entry"), outcome.err);
    QVERIFY2(outcome.err.contains("source " + missing->url().toLatin1() + ": not found (HTTP 404)"), outcome.err);
    QCOMPARE(outcome.out, QByteArray());
}

void TestCheckSources::resultsGoToStandardOutputOrNowhere()
{
    // One refused entry is enough: the test is about where the row goes, not about its verdict.
    LoopbackHttpServer *list = serve(LoopbackHttpServer::reply(200, "127.0.0.2:" + refused_ + "\n"));
    QVERIFY(list);
    CheckOutcome outcome = CheckProgram::run(arguments() << list->url());
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    // With neither --json nor -o the list itself goes to standard output, and nothing else may be
    // mixed into it.
    QCOMPARE(outcome.out, refusedRow("127.0.0.2", refused_));

    // With --json the lines are the results: no list follows them.
    outcome = CheckProgram::run(arguments() << QStringLiteral("--json") << list->url());
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    const QList<QByteArray> lines = outcome.out.split('\n');
    // One JSON line and the empty piece after its newline; a list row following it would make this
    // three.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.constFirst().startsWith("{\"host\":\"127.0.0.2\""), outcome.out);
    // One fetch for each of the two runs.
    QCOMPARE(list->requests().size(), 2);
}

void TestCheckSources::sourcesFileWithKinds()
{
    // The first entry has no scheme and takes the kind given for the source, socks5. The second
    // names its own, socks4, which wins over the source's.
    LoopbackHttpServer *socks =
        serve(LoopbackHttpServer::reply(200, "127.0.0.3:" + refused_ + "\nsocks4://127.0.0.4:" + refused_ + "\n"));
    LoopbackHttpServer *plain = serve(LoopbackHttpServer::reply(200, "127.0.0.3:" + refused_ + "\n"));
    QVERIFY(socks && plain);
    // The file mixes a comment, a blank line and spaces around a URL, none of which may disturb
    // the reading. The second source has no kind before its URL.
    const QString file =
        writeTestFile(QStringLiteral("sources.txt"),
                      "# lists\nsocks5 " + socks->url().toLatin1() + "\n\n  " + plain->url().toLatin1() + "  \n");
    // "-o -" names standard output explicitly, so the rows can be compared without reading a file.
    const CheckOutcome outcome = CheckProgram::run(arguments() << QStringLiteral("--sources") << file
                                                               << QStringLiteral("-o") << QStringLiteral("-"));
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    // The socks5 source's entry and the plain one's are two.
    QCOMPARE(outcome.out,
             refusedRow("socks5://127.0.0.3", refused_) + refusedRow("socks4://127.0.0.4", refused_)
                 + refusedRow("127.0.0.3", refused_));
}

// Runs the same URL twice, without and with the proxy, so that the second success can only come
// from --source-proxy.
void TestCheckSources::throughTheSourceProxy()
{
    LoopbackHttpServer *sourceProxy = serve(LoopbackHttpServer::reply(200, "127.0.0.2:" + refused_ + "\n"));
    QVERIFY(sourceProxy);
    // Nothing listens at this URL, so fetching it directly has to fail.
    const QString url = QStringLiteral("http://127.0.0.1:%1/list.txt").arg(QString::fromLatin1(refused_));
    CheckOutcome outcome = CheckProgram::run(arguments() << url);
    QVERIFY2(outcome.finished && outcome.exitCode == 1, outcome.describe());
    outcome = CheckProgram::run(arguments() << QStringLiteral("--source-proxy")
                                            << QStringLiteral("http://127.0.0.1:%1").arg(sourceProxy->port()) << url);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    QCOMPARE(outcome.out, refusedRow("127.0.0.2", refused_));
    QCOMPARE(sourceProxy->requests().constFirst().target, url.toLatin1());
}

void TestCheckSources::listFileMergedWithSources()
{
    LoopbackHttpServer *list =
        serve(LoopbackHttpServer::reply(200, "127.0.0.2:" + refused_ + "\n127.0.0.3:" + refused_ + "\n"));
    QVERIFY(list);
    // Empty address, verdict and time columns, then a note in the sixth, which has to survive the
    // merge.
    const QByteArray fileText = "127.0.0.3\t" + refused_ + "\t\t\t\tmy note\n";
    const QString file = writeTestFile(QStringLiteral("merged-list.txt"), fileText);
    const QString output = TestEnvironment::instance().path(QStringLiteral("merged-out.txt"));
    // --source stands before the list file here, yet the file must come first in the names and in
    // the rows below.
    const CheckOutcome outcome =
        CheckProgram::run(arguments() << QStringLiteral("--json") << QStringLiteral("-o") << output
                                      << QStringLiteral("--source") << list->url() << file);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    const QHash<QString, QJsonObject> byEntry = jsonByEntry(outcome.out);
    // The file is named as a source by its path, just as a list is by its URL.
    QCOMPARE(sourcesOf(byEntry.value(QStringLiteral("127.0.0.3:") + QString::fromLatin1(refused_))),
             (QStringList{file, list->url()}));
    QCOMPARE(readTestFile(output), refusedRow("127.0.0.3", refused_, "my note") + refusedRow("127.0.0.2", refused_));
    // LIST is read, never written.
    QCOMPARE(readTestFile(file), fileText);
}

// Each row has one fault and the part of the message that names it, so the options around the
// fault have to be valid.
void TestCheckSources::usageErrors_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("message");

    const QString bad = writeTestFile(QStringLiteral("bad-sources.txt"), "socks9 http://127.0.0.1/x\n");
    const QString noUrl = writeTestFile(QStringLiteral("no-url-sources.txt"), "\nsocks5 file:///etc/passwd\n");
    QTest::newRow("--source ftp") << QStringList{QStringLiteral("--source"), QStringLiteral("ftp://127.0.0.1/l")}
                                  << QByteArray("--source \"ftp://127.0.0.1/l\" is no http:// or https:// URL");
    QTest::newRow("a kind unknown") << QStringList{QStringLiteral("--sources"), bad}
                                    << QByteArray("line 1 of --sources");
    QTest::newRow("file:// in --sources")
        << QStringList{QStringLiteral("--sources"), noUrl} << QByteArray("line 2 of --sources");
    // No test writes none.txt, so the file does not exist.
    QTest::newRow("--sources missing") << QStringList{QStringLiteral("--sources"),
                                                      TestEnvironment::instance().path(QStringLiteral("none.txt"))}
                                       << QByteArray("cannot be read");
    QTest::newRow("--source-proxy no proxy")
        << QStringList{QStringLiteral("--source-proxy"), QStringLiteral("ftp://127.0.0.1:21"),
                       QStringLiteral("--source"), QStringLiteral("http://127.0.0.1/l")}
        << QByteArray("--source-proxy \"ftp://127.0.0.1:21\" is no proxy");
    QTest::newRow("standard input and a URL")
        << QStringList{QStringLiteral("--source"), QStringLiteral("http://127.0.0.1/l"), QStringLiteral("-")}
        << QByteArray("standard input cannot be merged");
}

void TestCheckSources::usageErrors()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, message);

    const CheckOutcome outcome = CheckProgram::run(arguments() << options);
    // Status 2 sets usage errors apart from runs that started and got no entries, which end with
    // 1.
    QVERIFY2(outcome.finished && outcome.exitCode == 2, outcome.describe());
    QVERIFY2(outcome.err.contains(message), outcome.err);
}

// The README's example as written, its hosts on loopback: the judge's and
// the lists', the files in the test's folder, and no address of the user's
// to find (the loopback page shows none).
void TestCheckSources::readmeExample()
{
    // The source folder is a string literal defined by the build, joined to the file name at
    // compile time.
    QFile readme(QStringLiteral(VANDREL_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QString command;
    for (const QByteArray &line : readme.readAll().split('\n')) {
        // The command must stand on one line of the README. If several lines match, the last one
        // is used.
        if (line.contains("--sources sources.txt"))
            command = QString::fromUtf8(line.trimmed());
    }
    QVERIFY(command.startsWith(QStringLiteral("vandrel-check ")));
    LoopbackHttpServer *http = serve(LoopbackHttpServer::reply(200, "127.0.0.2:" + refused_ + "\n"));
    LoopbackHttpServer *socks = serve(LoopbackHttpServer::reply(200, "127.0.0.2:" + refused_ + "\n"));
    // The phrase has to be the one in the README's command; change both together.
    LoopbackHttpServer readmeJudge(LoopbackHttpServer::echoPage("Proxy judge"));
    QVERIFY(http && socks && readmeJudge.listen());
    const QString sources = writeTestFile(QStringLiteral("sources.txt"), "socks5 " + socks->url().toLatin1() + '\n');
    const QString checked = TestEnvironment::instance().path(QStringLiteral("checked.txt"));
    // The hosts are replaced up to their slash, so the paths stay as the README has them. The
    // space before the file names limits the match to whole arguments, so that "--sources" and
    // longer names ending the same way are left alone.
    command.replace(QStringLiteral("http://judge.example.org/"), readmeJudge.url())
        .replace(QStringLiteral("https://lists.example.org/"), http->url())
        .replace(QStringLiteral(" sources.txt"), QLatin1Char(' ') + sources)
        .replace(QStringLiteral(" checked.txt"), QLatin1Char(' ') + checked);
    // The program name is dropped, since run() starts the checker itself.
    QStringList arguments = QProcess::splitCommand(command).mid(1);
    arguments << QStringLiteral("--no-settings") << QStringLiteral("--ip") << QString();
    const CheckOutcome outcome = CheckProgram::run(arguments);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    // The path shows that the URL came from the README, with only its host exchanged.
    QCOMPARE(http->requests().constFirst().target, QByteArray("/http.txt"));
    // Two kinds, two entries.
    QCOMPARE(readTestFile(checked), refusedRow("127.0.0.2", refused_) + refusedRow("socks5://127.0.0.2", refused_));
    QCOMPARE(jsonByEntry(outcome.out).size(), 2);
}

void TestCheckSources::shardKeepsTheSources()
{
    LoopbackHttpServer *a = serve(LoopbackHttpServer::reply(
        200, "127.0.0.2:" + refused_ + "\n127.0.0.3:" + refused_ + "\n127.0.0.4:" + refused_ + "\n"));
    LoopbackHttpServer *b = serve(LoopbackHttpServer::reply(200, "127.0.0.4:" + refused_ + "\n"));
    QVERIFY(a && b);
    // The bare URL is merged before those of --source, although it is written after them. Were b
    // first, the list would be .4, .2, .3 and the shard would hold .2.
    const CheckOutcome outcome =
        CheckProgram::run(arguments() << QStringLiteral("--json") << QStringLiteral("--shard") << QStringLiteral("1/2")
                                      << QStringLiteral("--source") << b->url() << a->url());
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    // The merged list is .2, .3, .4; the shard takes .3 alone.
    const QHash<QString, QJsonObject> byEntry = jsonByEntry(outcome.out);
    // Shards count from 0: at positions 0, 1 and 2, shard 1 of 2 gets position 1, and .2 and .4
    // belong to shard 0.
    QCOMPARE(byEntry.keys(), QStringList{QStringLiteral("127.0.0.3:") + QString::fromLatin1(refused_)});
    QCOMPARE(sourcesOf(byEntry.constBegin().value()), QStringList{a->url()});
}

#ifdef Q_OS_UNIX
// A stop while a list is still being fetched ends the program at once with
// the signal's status; nothing was checked, nothing is written.
void TestCheckSources::stopWhileFetching()
{
    LoopbackHttpServer silent(LoopbackHttpServer::silent());
    QVERIFY(silent.listen());
    const QString output = TestEnvironment::instance().path(QStringLiteral("stopped-out.txt"));
    // Started directly instead of through CheckProgram::run(), which returns only an outcome: the
    // test needs the process id while the program runs.
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(CheckProgram::path(),
                  CheckProgram::judgeArguments(judge_->url(), KeyPhrase)
                      << QStringLiteral("-o") << output << silent.url());
    QVERIFY(process.waitForStarted());
    // Once the request is in, the checker is surely in the middle of fetching. A signal sent
    // sooner could arrive before the program is ready to handle it.
    QTRY_COMPARE_WITH_TIMEOUT(silent.requests().size(), 1, 30000);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(finished.wait(30000));
    // 128 plus 15, the number of SIGTERM. The program must catch the signal and exit with this
    // status itself, as a process killed by it would not report 143.
    QCOMPARE(process.exitCode(), 143);
    QVERIFY(!QFileInfo::exists(output));
}

// With --watch every pass fetches the lists again: an entry that left them
// is checked in the pass after, with no source, then no more.
void TestCheckSources::watchKeepsALeftEntryOnePassMore()
{
    const QByteArray a = "127.0.0.2:" + refused_;
    const QByteArray b = "127.0.0.3:" + refused_;
    // Declared before the server, whose handler refers to it and to both entries, so that they
    // outlive it.
    int fetches = 0;
    LoopbackHttpServer list([&](const HttpRequest &) {
        ++fetches;
        // Only the first fetch lists both entries; from the second one on, the other has left.
        return LoopbackHttpServer::reply(200, fetches == 1 ? a + '\n' + b + '\n' : a + '\n');
    });
    QVERIFY(list.listen());
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(CheckProgram::path(),
                  arguments() << QStringLiteral("--json") << QStringLiteral("--watch") << QStringLiteral("500ms")
                              << list.url());
    QVERIFY(process.waitForStarted());
    QByteArray err;
    // Each read empties the buffer, so the text is added up before counting. Three announcements
    // mean three finished passes, the fewest that can show an entry staying for one pass and then
    // going.
    QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).count("next pass at ") >= 3, 30000);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(finished.wait(30000));
    QCOMPARE(process.exitCode(), 143);

    QList<QJsonObject> linesOfA;
    QList<QJsonObject> linesOfB;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        // The empty piece after the last newline parses to an empty object and gives ":0", which
        // matches neither entry.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QByteArray entry = object.value(QStringLiteral("host")).toString().toLatin1() + ':'
            + QByteArray::number(object.value(QStringLiteral("port")).toInteger());
        if (entry == a)
            linesOfA.append(object);
        else if (entry == b)
            linesOfB.append(object);
    }
    // At least three, because a fourth pass may get under way before the signal arrives.
    QVERIFY2(linesOfA.size() >= 3, err);
    // Checked in the first pass and once more in the second, after it had left; a third line would
    // mean that it is never dropped.
    QCOMPARE(linesOfB.size(), 2);
    QCOMPARE(sourcesOf(linesOfB[0]), QStringList{list.url()});
    // The entry is still checked, but no list names it any more, so its sources are empty instead
    // of keeping the old URL.
    QCOMPARE(sourcesOf(linesOfB[1]), QStringList{});
    QCOMPARE(sourcesOf(linesOfA.constLast()), QStringList{list.url()});
}
#endif

QTEST_GUILESS_MAIN(TestCheckSources)
#include "tst_cli_sources.moc"
