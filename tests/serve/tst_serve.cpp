// The built vandrel-serve as a user runs it, with real clients (curl through
// both front ends, wget, Python's urllib) and real upstreams on loopback
// (tinyproxy, squid, microsocks, dante, stunnel in front of tinyproxy as an
// HTTPS proxy). Each upstream connects onwards from an address of its own,
// so the judge page shows which one a request left through.
#include "backloglistener.h"
#include "danteprocess.h"
#include "judgeprocess.h"
#include "microsocksprocess.h"
#include "serveprocess.h"
#include "socks4aserver.h"
#include "squidprocess.h"
#include "stunnelprocess.h"
#include "tinyproxyprocess.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QByteArray judgeKey = "Vandrel judge page";

struct ClientRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

ClientRun runClient(const QString &program, const QStringList &arguments, const QStringList &environment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name :
         {QStringLiteral("http_proxy"), QStringLiteral("https_proxy"), QStringLiteral("HTTP_PROXY"),
          QStringLiteral("HTTPS_PROXY"), QStringLiteral("ALL_PROXY"), QStringLiteral("all_proxy"),
          QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY")})
        env.remove(name);
    for (const QString &pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ClientRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

ClientRun curl(const QStringList &arguments)
{
    return runClient(QStringLiteral("curl"),
                     QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("30")}
                         + arguments);
}

// REMOTE_ADDR of a judge page: who fetched it.
QByteArray caller(const QByteArray &page)
{
    if (!page.startsWith(judgeKey))
        return "<no page: " + page.left(200) + '>';
    for (const QByteArray &line : page.split('\n')) {
        if (line.startsWith("REMOTE_ADDR="))
            return line.mid(12);
    }
    return "<no address>";
}

// A pool file: the list file's lines with a verdict.
void writePool(const QString &fileName, const QList<QByteArray> &hostCellsAndPorts)
{
    QSaveFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (const QByteArray &entry : hostCellsAndPorts)
        file.write(entry + "\t127.0.0.1\tanonymous\t3\r\n");
    QVERIFY(file.commit());
}

QByteArray entry(const QByteArray &hostCell, quint16 port)
{
    return hostCell + '\t' + QByteArray::number(port);
}

// An origin server of Python's own: GET /bytes/N sends N bytes, POST
// answers with the length and SHA-256 of the body it read (chunked or not).
class PythonOrigin : public ServerProcess
{
public:
    PythonOrigin()
        : ServerProcess(QStringLiteral("python3"), QHostAddress(QHostAddress::LocalHost))
    {
    }

protected:
    QStringList prepare(quint16 port) override
    {
        const QString script = filePath(QStringLiteral("origin.py"));
        QFile out(script);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("cannot write ") + script);
            return {};
        }
        out.write(R"(import hashlib, http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def do_GET(self):
        size = int(self.path.rsplit('/', 1)[-1]) if self.path.startswith('/bytes/') else 0
        self.send_response(200)
        self.send_header('Content-Length', str(size))
        self.end_headers()
        block = b'x' * 65536
        while size > 0:
            n = min(size, len(block))
            self.wfile.write(block[:n])
            size -= n
    def do_POST(self):
        digest = hashlib.sha256()
        length = 0
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            while True:
                size = int(self.rfile.readline().split(b';')[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                data = self.rfile.read(size)
                self.rfile.readline()
                digest.update(data)
                length += len(data)
        else:
            left = int(self.headers.get('Content-Length', '0'))
            while left > 0:
                data = self.rfile.read(min(left, 65536))
                digest.update(data)
                length += len(data)
                left -= len(data)
        body = ('%d %s\n' % (length, digest.hexdigest())).encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)");
        out.close();
        return {script, QString::number(port)};
    }
};

// A slow link in front of a server on loopback: each connection reaches the
// server only a while after it is accepted, so what a client says first (a
// SOCKS5 greeting) is answered that much later. Bytes then pass both ways.
class SlowLink : public ServerProcess
{
public:
    static constexpr int DelayMs = 300;

    explicit SlowLink(quint16 targetPort)
        : ServerProcess(QStringLiteral("python3"), QHostAddress(QHostAddress::LocalHost))
        , targetPort_(targetPort)
    {
    }

protected:
    QStringList prepare(quint16 port) override
    {
        const QString script = filePath(QStringLiteral("slowlink.py"));
        QFile out(script);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("cannot write ") + script);
            return {};
        }
        out.write(R"(import asyncio, sys
port, target, delay = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000
async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    finally:
        writer.close()
async def link(reader, writer):
    await asyncio.sleep(delay)
    try:
        far_reader, far_writer = await asyncio.open_connection('127.0.0.1', target)
    except OSError:
        writer.close()
        return
    await asyncio.gather(pipe(reader, far_writer), pipe(far_reader, writer), return_exceptions=True)
async def main():
    server = await asyncio.start_server(link, '127.0.0.1', port)
    async with server:
        await server.serve_forever()
asyncio.run(main())
)");
        out.close();
        return {script, QString::number(port), QString::number(targetPort_), QString::number(DelayMs)};
    }

private:
    quint16 targetPort_;
};

// An HTTP proxy on a script, which answers every request as its mode says:
// "ends": a short reply of known length and the end of its side in one
// packet, then it closes; "keeps": the same reply, then it keeps its end
// open and writes down how the connection ended for it ("end" or "reset"),
// one line a connection, to outcomes.txt in its folder; "trickles": a reply
// of 6 bytes, a byte every 150 ms; "stalls": 2 bytes of a reply of 10, then
// nothing until the connection ends (written down as for "keeps").
class ScriptedUpstream : public ServerProcess
{
public:
    explicit ScriptedUpstream(QString mode)
        : ServerProcess(QStringLiteral("python3"), QHostAddress(QHostAddress::LocalHost))
        , mode_(std::move(mode))
    {
    }
    QByteArray outcomes() const { return readFile(QStringLiteral("outcomes.txt")).toLatin1(); }

protected:
    QStringList prepare(quint16 port) override
    {
        const QString script = filePath(QStringLiteral("upstream.py"));
        QFile out(script);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("cannot write ") + script);
            return {};
        }
        out.write(R"(import socket, sys, time
port, mode, outcomes = int(sys.argv[1]), sys.argv[2], sys.argv[3]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port))
server.listen(16)
def wait_for_end(conn):
    try:
        outcome = 'end' if conn.recv(1) == b'' else 'more'
    except ConnectionResetError:
        outcome = 'reset'
    with open(outcomes, 'a') as f:
        f.write(outcome + '\n')
while True:
    conn, _ = server.accept()
    head = b''
    while b'\r\n\r\n' not in head:
        try:
            chunk = conn.recv(65536)
        except OSError:
            chunk = b''
        if not chunk:
            break
        head += chunk
    if b'\r\n\r\n' not in head:
        conn.close()
        continue
    try:
        if mode == 'ends':
            conn.send(b'HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc', socket.MSG_MORE)
            conn.shutdown(socket.SHUT_WR)
        elif mode == 'keeps':
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc')
            wait_for_end(conn)
        elif mode == 'trickles':
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n')
            for byte in b'abcdef':
                time.sleep(0.15)
                conn.sendall(bytes([byte]))
        elif mode == 'stalls':
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab')
            wait_for_end(conn)
    except OSError:
        pass
    conn.close()
)");
        out.close();
        return {script, QString::number(port), mode_, filePath(QStringLiteral("outcomes.txt"))};
    }

private:
    QString mode_;
};

// The far ends of the connections in TIME-WAIT whose own end is
// 127.0.0.1:`port`.
QSet<QByteArray> timeWaitsOn(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {"cannot read /proc/net/tcp"};
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QSet<QByteArray> far;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 4 && fields[1] == local && fields[3] == "06")
            far.insert(fields[2]);
    }
    return far;
}

} // namespace

class TestServe : public QObject
{
    Q_OBJECT

private:
    QString judgeUrl() const { return QStringLiteral("http://127.0.0.4:%1/").arg(judge_.port()); }
    QString poolFile() const { return dir_.filePath(QStringLiteral("pool.txt")); }
    std::unique_ptr<ServeProcess> serve(const QList<QByteArray> &pool, const QStringList &arguments = {},
                                        bool socks = false, bool metrics = false)
    {
        writePool(poolFile(), pool);
        auto process = std::make_unique<ServeProcess>();
        if (!process->start(poolFile(), arguments, socks, metrics))
            qWarning("%s", qPrintable(process->errorString()));
        return process;
    }
    // The caller the judge saw for a plain request through the front end.
    QByteArray through(ServeProcess &serve, const QStringList &extra = {})
    {
        const ClientRun run = curl(QStringList{QStringLiteral("-x"), serve.httpProxy()} + extra << judgeUrl());
        return run.exitCode == 0 ? caller(run.output) : "<curl failed: " + run.errors + '>';
    }

    QTemporaryDir dir_;
    JudgeProcess judge_;
    TinyProxyProcess tinyproxy_;
    SquidProcess squid_;
    MicrosocksProcess microsocks_;
    DanteProcess dante_;

private Q_SLOTS:
    void initTestCase();
    void clients_data();
    void clients();
    void upstreamKinds_data();
    void upstreamKinds();
    void rotation_data();
    void rotation();
    void fastestRotation();
    void stickySessions();
    void upstreamKilledAndBack();
    void poolRewritten();
    void upstreamBackWithThePool();
    void noUpstreamLeft();
    void upstreamConnectTimeout();
    void upstreamClosedAfterReply_data();
    void upstreamClosedAfterReply();
    void idleUpstream_data();
    void idleUpstream();
    void frontEndAuth();
    void openListenRefused();
    void limits();
    void streamedBodies();
    void metrics();
    void halfClosedClient_data();
    void halfClosedClient();
    void socks4aUpstream();
    void ipv6FrontEnd();
    void readmeExamples();
};

void TestServe::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(judge_.start(), qPrintable(judge_.errorString()));
    QVERIFY2(tinyproxy_.start(), qPrintable(tinyproxy_.errorString()));
    QVERIFY2(squid_.start(), qPrintable(squid_.errorString()));
    QVERIFY2(microsocks_.start(), qPrintable(microsocks_.errorString()));
    QVERIFY2(dante_.start(), qPrintable(dante_.errorString()));
}

void TestServe::clients_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    const QString proxy = QStringLiteral("http://127.0.0.1:%PORT%");
    QTest::newRow("curl, absolute URL") << QStringLiteral(
        "curl") << QStringList{QStringLiteral("-sS"), QStringLiteral("-x"), proxy, QStringLiteral("%URL%")}
                                        << QStringList{};
    QTest::newRow("curl, CONNECT") << QStringLiteral("curl")
                                   << QStringList{QStringLiteral("-sS"), QStringLiteral("-p"), QStringLiteral("-x"),
                                                  proxy, QStringLiteral("%URL%")}
                                   << QStringList{};
    QTest::newRow("curl, SOCKS5") << QStringLiteral("curl")
                                  << QStringList{QStringLiteral("-sS"), QStringLiteral("--socks5"),
                                                 QStringLiteral("127.0.0.1:%SOCKS%"), QStringLiteral("%URL%")}
                                  << QStringList{};
    QTest::newRow("curl, SOCKS5 with the name")
        << QStringLiteral("curl")
        << QStringList{QStringLiteral("-sS"), QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:%SOCKS%"),
                       QStringLiteral("%URL%")}
        << QStringList{};
    QTest::newRow("wget") << QStringLiteral("wget")
                          << QStringList{QStringLiteral("-q"), QStringLiteral("-O-"), QStringLiteral("%URL%")}
                          << QStringList{QStringLiteral("http_proxy=") + proxy};
    QTest::newRow("python urllib")
        << QStringLiteral("python3")
        << QStringList{QStringLiteral("-c"),
                       QStringLiteral("import sys, urllib.request as u; o = u.build_opener(u.ProxyHandler({'http': "
                                      "sys.argv[1]})); sys.stdout.write(o.open(sys.argv[2]).read().decode())"),
                       proxy, QStringLiteral("%URL%")}
        << QStringList{};
}

// Every client gets the page, through the one upstream of the pool.
void TestServe::clients()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    auto server = serve({entry("127.0.0.1", tinyproxy_.port())}, {}, true);
    QVERIFY(server->httpPort());
    for (QStringList *list : {&arguments, &environment}) {
        for (QString &a : *list) {
            a.replace(QStringLiteral("%PORT%"), QString::number(server->httpPort()));
            a.replace(QStringLiteral("%SOCKS%"), QString::number(server->socksPort()));
            a.replace(QStringLiteral("%URL%"), judgeUrl());
        }
    }
    const ClientRun run = runClient(program, arguments, environment);
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    QCOMPARE(caller(run.output), TinyProxyProcess::outgoingAddress().toLatin1());
    QVERIFY(server->waitForLogLines(1));
    QVERIFY2(server->standardOutput().contains("upstream=http://127.0.0.1:" + QByteArray::number(tinyproxy_.port())),
             server->standardOutput().constData());
}

void TestServe::upstreamKinds_data()
{
    QTest::addColumn<QByteArray>("hostCell");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("outgoing");
    QTest::newRow("HTTP, tinyproxy") << QByteArray("127.0.0.1") << QStringLiteral("tinyproxy")
                                     << TinyProxyProcess::outgoingAddress().toLatin1();
    QTest::newRow("HTTP with credentials, tinyproxy")
        << QByteArray("http://ann:pa-ss@127.0.0.1") << QStringLiteral("tinyproxy-auth")
        << TinyProxyProcess::outgoingAddress().toLatin1();
    QTest::newRow("HTTP, squid") << QByteArray("127.0.0.1") << QStringLiteral("squid")
                                 << SquidProcess::outgoingAddress().toLatin1();
    QTest::newRow("HTTPS, stunnel and tinyproxy") << QByteArray("https://127.0.0.1") << QStringLiteral("stunnel")
                                                  << TinyProxyProcess::outgoingAddress().toLatin1();
    QTest::newRow("SOCKS5 with credentials, microsocks")
        << QByteArray("socks5://ann:pa%40ss@127.0.0.1") << QStringLiteral("microsocks-auth")
        << MicrosocksProcess::outgoingAddress().toLatin1();
    QTest::newRow("SOCKS5h, microsocks") << QByteArray("socks5h://127.0.0.1") << QStringLiteral("microsocks")
                                         << MicrosocksProcess::outgoingAddress().toLatin1();
    QTest::newRow("SOCKS5, dante") << QByteArray("socks5://127.0.0.1") << QStringLiteral("dante")
                                   << DanteProcess::outgoingAddress().toLatin1();
    QTest::newRow("SOCKS4, dante") << QByteArray("socks4://127.0.0.1") << QStringLiteral("dante")
                                   << DanteProcess::outgoingAddress().toLatin1();
}

// A plain request and a tunnel leave through an upstream of each kind, with
// its credentials; the client's own never go on.
void TestServe::upstreamKinds()
{
    QFETCH(QByteArray, hostCell);
    QFETCH(QString, kind);
    QFETCH(QByteArray, outgoing);
    std::unique_ptr<ServerProcess> own;
    std::unique_ptr<TinyProxyProcess> behind;
    quint16 port = 0;
    if (kind == QStringLiteral("tinyproxy")) {
        port = tinyproxy_.port();
    } else if (kind == QStringLiteral("squid")) {
        port = squid_.port();
    } else if (kind == QStringLiteral("microsocks")) {
        port = microsocks_.port();
    } else if (kind == QStringLiteral("dante")) {
        port = dante_.port();
    } else if (kind == QStringLiteral("tinyproxy-auth")) {
        auto proxy = std::make_unique<TinyProxyProcess>();
        proxy->requireCredentials("ann", "pa-ss"); // tinyproxy's configuration takes no '@'
        own = std::move(proxy);
    } else if (kind == QStringLiteral("microsocks-auth")) {
        auto proxy = std::make_unique<MicrosocksProcess>();
        proxy->requireCredentials("ann", "pa@ss");
        own = std::move(proxy);
    } else if (kind == QStringLiteral("stunnel")) {
        own = std::make_unique<StunnelProcess>(tinyproxy_.port());
    }
    if (own) {
        QVERIFY2(own->start(), qPrintable(own->errorString()));
        port = own->port();
    }
    auto server = serve({entry(hostCell, port)});
    QVERIFY(server->httpPort());
    const QStringList clientCredentials{QStringLiteral("-U"), QStringLiteral("client:front-secret")};
    QCOMPARE(through(*server, clientCredentials), outgoing);
    QCOMPARE(through(*server, clientCredentials + QStringList{QStringLiteral("-p")}), outgoing);
    QVERIFY(server->waitForLogLines(2));
    const QByteArray logged = server->standardOutput() + server->standardError();
    QVERIFY2(!logged.contains("pa@ss") && !logged.contains("pa%40ss") && !logged.contains("pa-ss")
                 && !logged.contains("front-secret"),
             logged.constData());
}

void TestServe::rotation_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArrayList>("expected"); // empty: any of the pool
    const QByteArray t = TinyProxyProcess::outgoingAddress().toLatin1();
    const QByteArray s = SquidProcess::outgoingAddress().toLatin1();
    const QByteArray m = MicrosocksProcess::outgoingAddress().toLatin1();
    const QByteArray d = DanteProcess::outgoingAddress().toLatin1();
    QTest::newRow("round-robin") << QStringList{} << QByteArrayList{t, s, m, d, t, s, m, d};
    QTest::newRow("round-robin, every 2")
        << QStringList{QStringLiteral("--rotate-every"), QStringLiteral("2")} << QByteArrayList{t, t, s, s, m, m, d, d};
    QTest::newRow("random") << QStringList{QStringLiteral("--rotate"), QStringLiteral("random")} << QByteArrayList{};
}

// Each request leaves through the upstream the policy names.
void TestServe::rotation()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, expected);
    auto server = serve({entry("127.0.0.1", tinyproxy_.port()), entry("127.0.0.1", squid_.port()),
                         entry("socks5://127.0.0.1", microsocks_.port()), entry("socks5://127.0.0.1", dante_.port())},
                        arguments);
    QVERIFY(server->httpPort());
    const QByteArrayList pool{
        TinyProxyProcess::outgoingAddress().toLatin1(), SquidProcess::outgoingAddress().toLatin1(),
        MicrosocksProcess::outgoingAddress().toLatin1(), DanteProcess::outgoingAddress().toLatin1()};
    QByteArrayList seen;
    for (int i = 0; i < 20; ++i)
        seen << through(*server);
    for (const QByteArray &address : seen)
        QVERIFY2(pool.contains(address), address.constData());
    if (!expected.isEmpty())
        QCOMPARE(seen.mid(0, expected.size()), expected);
}

// With --rotate fastest, most requests leave through the upstream that
// opens its tunnels soonest, and the share kept for the others reaches
// each. The SOCKS5 upstreams answer only after a slow link; the HTTP one
// on loopback is the fastest by far, whatever the load on the machine.
void TestServe::fastestRotation()
{
    SlowLink toMicrosocks(microsocks_.port());
    QVERIFY2(toMicrosocks.start(), qPrintable(toMicrosocks.errorString()));
    SlowLink toDante(dante_.port());
    QVERIFY2(toDante.start(), qPrintable(toDante.errorString()));
    auto server = serve({entry("127.0.0.1", tinyproxy_.port()), entry("socks5://127.0.0.1", toMicrosocks.port()),
                         entry("socks5://127.0.0.1", toDante.port())},
                        {QStringLiteral("--rotate"), QStringLiteral("fastest")});
    QVERIFY(server->httpPort());
    const QByteArray fast = TinyProxyProcess::outgoingAddress().toLatin1();
    QHash<QByteArray, int> counts;
    QByteArrayList seen;
    for (int i = 0; i < 20; ++i) {
        seen << through(*server);
        ++counts[seen.last()];
    }
    QVERIFY2(counts.value(fast) >= 12, seen.join(' ').constData());
    QVERIFY2(counts.value(MicrosocksProcess::outgoingAddress().toLatin1()) > 0, seen.join(' ').constData());
    QVERIFY2(counts.value(DanteProcess::outgoingAddress().toLatin1()) > 0, seen.join(' ').constData());
    QCOMPARE(counts.size(), 3);
}

// A session named in the proxy user keeps its upstream; another session
// and requests without one go on rotating.
void TestServe::stickySessions()
{
    auto server = serve({entry("127.0.0.1", tinyproxy_.port()), entry("127.0.0.1", squid_.port()),
                         entry("socks5://127.0.0.1", microsocks_.port())},
                        {}, true);
    QVERIFY(server->httpPort());
    const QStringList one{QStringLiteral("-U"), QStringLiteral("me-session-one:x")};
    const QByteArray first = through(*server, one);
    const QByteArray other = through(*server, {QStringLiteral("-U"), QStringLiteral("me-session-two:x")});
    QVERIFY(first != other);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(through(*server, one), first);
        QCOMPARE(through(*server, one + QStringList{QStringLiteral("-p")}), first);
        through(*server); // the others rotate meanwhile
    }
    // Over SOCKS5, the user name names the session the same way.
    const ClientRun run = curl({QStringLiteral("--socks5"),
                                QStringLiteral("me-session-one:x@127.0.0.1:%1").arg(server->socksPort()), judgeUrl()});
    QCOMPARE(caller(run.output), first);
}

// An upstream killed in the middle: the next requests go elsewhere at once
// and without an error; restarted, it passes its check and comes back.
void TestServe::upstreamKilledAndBack()
{
    TinyProxyProcess doomed;
    QVERIFY2(doomed.start(), qPrintable(doomed.errorString()));
    const quint16 port = doomed.port();
    auto server = serve({entry("127.0.0.1", port), entry("socks5://127.0.0.1", microsocks_.port())},
                        {QStringLiteral("-u"), judgeUrl(), QStringLiteral("-k"), QString::fromLatin1(judgeKey),
                         QStringLiteral("--recheck"), QStringLiteral("0.2")});
    QVERIFY(server->httpPort());
    const QByteArray tiny = TinyProxyProcess::outgoingAddress().toLatin1();
    const QByteArray socks = MicrosocksProcess::outgoingAddress().toLatin1();
    QCOMPARE(through(*server), tiny);
    QCOMPARE(through(*server), socks);
    doomed.stop();
    for (int i = 0; i < 4; ++i)
        QCOMPARE(through(*server), socks);
    QVERIFY(
        server->waitForMessage(QRegularExpression(QStringLiteral("upstream http://127.0.0.1:%1 taken out").arg(port))));
    QVERIFY2(doomed.startOn(port), qPrintable(doomed.errorString()));
    QVERIFY2(
        server->waitForMessage(QRegularExpression(QStringLiteral("upstream http://127.0.0.1:%1 is back").arg(port))),
        server->standardError().constData());
    QByteArrayList seen{through(*server), through(*server)};
    QVERIFY2(seen.contains(tiny) && seen.contains(socks), seen.join(' ').constData());
}

// The pool file rewritten while serving, by a rename over it and in place.
void TestServe::poolRewritten()
{
    auto server = serve({entry("127.0.0.1", tinyproxy_.port())});
    QVERIFY(server->httpPort());
    QCOMPARE(through(*server), TinyProxyProcess::outgoingAddress().toLatin1());
    const QRegularExpression read(QStringLiteral("pool: 1 upstreams from"));

    writePool(poolFile(), {entry("socks5://127.0.0.1", microsocks_.port())}); // QSaveFile renames
    QVERIFY(server->waitForMessage(read, 2));
    QCOMPARE(through(*server), MicrosocksProcess::outgoingAddress().toLatin1());

    QFile inPlace(poolFile());
    QVERIFY(inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate));
    inPlace.write(entry("socks5://127.0.0.1", dante_.port()) + "\t127.0.0.1\tanonymous\t1\n");
    inPlace.close();
    QVERIFY(server->waitForMessage(read, 3));
    QCOMPARE(through(*server), DanteProcess::outgoingAddress().toLatin1());

    // Entries without a verdict are left out, unless --all.
    QFile unchecked(poolFile());
    QVERIFY(unchecked.open(QIODevice::WriteOnly | QIODevice::Truncate));
    unchecked.write("socks5://127.0.0.1:" + QByteArray::number(microsocks_.port()) + "\n");
    unchecked.close();
    QVERIFY(server->waitForMessage(QRegularExpression(QStringLiteral("pool: 0 upstreams.*1 without a verdict"))));
}

// Without a test page an upstream taken out comes back when the pool file
// is written again, the checker's fresh word on it.
void TestServe::upstreamBackWithThePool()
{
    TinyProxyProcess doomed;
    QVERIFY2(doomed.start(), qPrintable(doomed.errorString()));
    const quint16 port = doomed.port();
    const QList<QByteArray> pool{entry("127.0.0.1", port), entry("socks5://127.0.0.1", microsocks_.port())};
    auto server = serve(pool, {QStringLiteral("--no-settings")});
    QVERIFY(server->httpPort());
    QVERIFY(server->waitForMessage(QRegularExpression(QStringLiteral("warning: no test page"))));
    doomed.stop();
    const QByteArray socks = MicrosocksProcess::outgoingAddress().toLatin1();
    QCOMPARE(through(*server), socks);
    QVERIFY(
        server->waitForMessage(QRegularExpression(QStringLiteral("upstream http://127.0.0.1:%1 taken out").arg(port))));
    QVERIFY2(doomed.startOn(port), qPrintable(doomed.errorString()));
    QCOMPARE(through(*server), socks); // still out
    writePool(poolFile(), pool);
    QVERIFY(server->waitForMessage(QRegularExpression(QStringLiteral("pool: 2 upstreams")), 2));
    const QByteArrayList seen{through(*server), through(*server)};
    QVERIFY2(seen.contains(TinyProxyProcess::outgoingAddress().toLatin1()), seen.join(' ').constData());
}

// With no upstream left the client gets 503 (a SOCKS general failure), and
// the server goes on.
void TestServe::noUpstreamLeft()
{
    const quint16 dead = freePort(QHostAddress(QHostAddress::LocalHost));
    auto server = serve({entry("127.0.0.1", dead)}, {}, true);
    QVERIFY(server->httpPort());
    for (int i = 0; i < 2; ++i) {
        const ClientRun run =
            curl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                  QStringLiteral("%{http_code}"), QStringLiteral("-x"), server->httpProxy(), judgeUrl()});
        QCOMPARE(run.output, QByteArray("503"));
    }
    const ClientRun socks =
        curl({QStringLiteral("--socks5"), QStringLiteral("127.0.0.1:%1").arg(server->socksPort()), judgeUrl()});
    QCOMPARE(socks.exitCode, 97); // curl: the proxy's handshake failed
    QVERIFY(server->waitForLogLines(3));
    QVERIFY2(server->standardOutput().contains("SOCKS 127.0.0.4:" + QByteArray::number(judge_.port())
                                               + " upstream=- status=1"),
             server->standardOutput().constData());
    QVERIFY(server->process().state() == QProcess::Running);
}

// A plain request's connection to an HTTP upstream given by its address is
// the server's own: one that never answers is given up after
// --connect-timeout and taken out, and the request goes to the next.
void TestServe::upstreamConnectTimeout()
{
    BacklogListener silent(1);
    QVERIFY(silent.listen());
    QVERIFY(silent.fill());
    auto server = serve({entry("127.0.0.1", silent.port()), entry("127.0.0.1", tinyproxy_.port())},
                        {QStringLiteral("--connect-timeout"), QStringLiteral("0.3")});
    QVERIFY(server->httpPort());
    const QByteArray tiny = TinyProxyProcess::outgoingAddress().toLatin1();
    for (int i = 0; i < 2; ++i)
        QCOMPARE(through(*server), tiny);
    QVERIFY(server->waitForMessage(
        QRegularExpression(QStringLiteral("upstream http://127.0.0.1:%1 taken out").arg(silent.port()))));
    QVERIFY(server->waitForLogLines(2));
    QVERIFY2(server->standardOutput().contains(" tries=2"), server->standardOutput().constData());
    QCOMPARE(through(*server), tiny);
}

void TestServe::upstreamClosedAfterReply_data()
{
    QTest::addColumn<bool>("endsFirst");
    QTest::newRow("upstream ended first") << true;
    QTest::newRow("upstream keeps its end open") << false;
}

// Once a reply is whole the upstream's connection is closed: with a reset
// when the upstream has ended its side already (it is left no TIME-WAIT),
// with the end of the stream when it has not (a reset could cut what it
// still does).
void TestServe::upstreamClosedAfterReply()
{
    QFETCH(bool, endsFirst);
    ScriptedUpstream upstream(endsFirst ? QStringLiteral("ends") : QStringLiteral("keeps"));
    QVERIFY2(upstream.start(), qPrintable(upstream.errorString()));
    auto server = serve({entry("127.0.0.1", upstream.port())});
    QVERIFY(server->httpPort());
    for (int i = 1; i <= 2; ++i) {
        // The port may have been another connection's before: its
        // TIME-WAITs are not ours.
        const QSet<QByteArray> before = timeWaitsOn(upstream.port());
        const ClientRun run = curl({QStringLiteral("-x"), server->httpProxy(), judgeUrl()});
        QCOMPARE(run.output, QByteArray("abc"));
        QVERIFY(server->waitForLogLines(i));
        if (endsFirst)
            QCOMPARE(timeWaitsOn(upstream.port()) - before, QSet<QByteArray>());
        else
            QTRY_COMPARE_WITH_TIMEOUT(upstream.outcomes(), QByteArray("end\n").repeated(i), 10000);
    }
}

void TestServe::idleUpstream_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("whole");
    QTest::newRow("slow but moving") << QStringLiteral("trickles") << QByteArray("abcdef") << true;
    QTest::newRow("stalled") << QStringLiteral("stalls") << QByteArray("ab") << false;
}

// --idle-timeout counts from the last byte that moved: a reply that keeps
// coming, slower than the time-out in all, arrives whole; one that stops is
// given up, logged as such, and the upstream's connection ended.
void TestServe::idleUpstream()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, output);
    QFETCH(bool, whole);
    ScriptedUpstream upstream(mode);
    QVERIFY2(upstream.start(), qPrintable(upstream.errorString()));
    auto server =
        serve({entry("127.0.0.1", upstream.port())}, {QStringLiteral("--idle-timeout"), QStringLiteral("0.5")});
    QVERIFY(server->httpPort());
    const ClientRun run = curl({QStringLiteral("-x"), server->httpProxy(), judgeUrl()});
    QCOMPARE(run.output, output);
    QCOMPARE(run.exitCode == 0, whole);
    QVERIFY(server->waitForLogLines(1));
    const QByteArray log = server->standardOutput();
    QVERIFY2(log.contains(whole ? " status=200 " : " error=idle-timeout"), log.constData());
    if (!whole)
        QTRY_COMPARE_WITH_TIMEOUT(upstream.outcomes(), QByteArray("end\n"), 10000);
}

// --auth protects both front ends; the passwords are never logged.
void TestServe::frontEndAuth()
{
    const QString users = dir_.filePath(QStringLiteral("users.txt"));
    QFile file(users);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# the users\nbob:s3cret!\n");
    file.close();
    auto server = serve({entry("127.0.0.1", tinyproxy_.port())}, {QStringLiteral("--auth"), users}, true);
    QVERIFY(server->httpPort());
    const auto status = [&](const QStringList &extra) {
        return curl(QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                QStringLiteral("%{http_code}"), QStringLiteral("-x"), server->httpProxy()}
                        + extra
                    << judgeUrl())
            .output;
    };
    QCOMPARE(status({}), QByteArray("407"));
    QCOMPARE(status({QStringLiteral("-U"), QStringLiteral("bob:wrong")}), QByteArray("407"));
    QCOMPARE(status({QStringLiteral("-U"), QStringLiteral("bob:s3cret!")}), QByteArray("200"));
    QCOMPARE(status({QStringLiteral("-U"), QStringLiteral("bob-session-x:s3cret!")}), QByteArray("200"));
    const QString socks = QStringLiteral("127.0.0.1:%1").arg(server->socksPort());
    QVERIFY(curl({QStringLiteral("--socks5"), socks, judgeUrl()}).exitCode != 0);
    QVERIFY(curl({QStringLiteral("--socks5"), QStringLiteral("bob:wrong@") + socks, judgeUrl()}).exitCode != 0);
    QCOMPARE(caller(curl({QStringLiteral("--socks5"), QStringLiteral("bob:s3cret!@") + socks, judgeUrl()}).output),
             TinyProxyProcess::outgoingAddress().toLatin1());
    QVERIFY(server->waitForLogLines(7));
    const QByteArray logged = server->standardOutput() + server->standardError();
    QVERIFY2(!logged.contains("s3cret") && !logged.contains("wrong"), logged.constData());
}

// Beyond loopback without --auth: refused, or started with a warning.
void TestServe::openListenRefused()
{
    writePool(poolFile(), {entry("127.0.0.1", tinyproxy_.port())});
    const ClientRun refused =
        runClient(ServeProcess::program(), {QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"), poolFile()});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.errors.contains("--allow-open"), refused.errors.constData());
    ServeProcess open;
    QVERIFY(open.process().state() == QProcess::NotRunning);
    open.process().start(
        ServeProcess::program(),
        {QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"), QStringLiteral("--allow-open"), poolFile()});
    QVERIFY(open.waitForMessage(QRegularExpression(QStringLiteral("warning: an open proxy"))));
    QVERIFY(open.waitForMessage(QRegularExpression(QStringLiteral("HTTP proxy on 0\\.0\\.0\\.0:"))));
}

// The head size, a slow-loris that never ends its head, the connections
// from one address.
void TestServe::limits()
{
    auto server = serve({entry("127.0.0.1", tinyproxy_.port())},
                        {QStringLiteral("--head-timeout"), QStringLiteral("0.5"), QStringLiteral("--max-per-client"),
                         QStringLiteral("3")},
                        true);
    QVERIFY(server->httpPort());
    const QHostAddress local(QHostAddress::LocalHost);
    const QByteArray url = judgeUrl().toLatin1();
    const RawReply large = rawExchange(local, server->httpPort(),
                                       "GET " + url + " HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n");
    QCOMPARE(large.status, 431);

    // A head that never ends: dropped after the head time-out, while others
    // are served.
    QTcpSocket loris;
    loris.connectToHost(local, server->httpPort());
    QVERIFY(loris.waitForConnected());
    loris.write("GET " + url + " HTTP/1.1\r\nHost: x\r\n");
    QVERIFY(loris.waitForBytesWritten());
    QCOMPARE(through(*server), TinyProxyProcess::outgoingAddress().toLatin1());
    QVERIFY(loris.waitForDisconnected(10000) || loris.state() == QAbstractSocket::UnconnectedState);
    QVERIFY(loris.readAll().startsWith("HTTP/1.1 408"));
    // The same on the SOCKS5 front end: a greeting that never ends.
    QTcpSocket socksLoris;
    socksLoris.connectToHost(local, server->socksPort());
    QVERIFY(socksLoris.waitForConnected());
    socksLoris.write("\x05", 1);
    QVERIFY(socksLoris.waitForBytesWritten());
    QVERIFY(socksLoris.waitForDisconnected(10000) || socksLoris.state() == QAbstractSocket::UnconnectedState);

    // Three connections from one address at most: the fourth is closed at
    // once, and served again once one of them has gone.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(local, server->httpPort());
        QVERIFY(held.back()->waitForConnected());
    }
    // The server has accepted them all once one of them is answered.
    held.front()->write("GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(held.front()->waitForReadyRead(10000));
    QTcpSocket fourth;
    fourth.connectToHost(local, server->httpPort());
    QVERIFY(fourth.waitForConnected());
    QVERIFY(fourth.waitForDisconnected(10000) || fourth.state() == QAbstractSocket::UnconnectedState);
    held.clear();
    QTRY_COMPARE_WITH_TIMEOUT(through(*server), TinyProxyProcess::outgoingAddress().toLatin1(), 10000);
}

// A POST body (by length and chunked) and a large download are streamed:
// all of them arrive whole, and the server's memory stays small.
void TestServe::streamedBodies()
{
    PythonOrigin origin;
    QVERIFY2(origin.start(), qPrintable(origin.errorString()));
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory aside (its quarantine, 256 MiB):
    // without it, the server's peak shows what it held at once.
    const QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", sanitizerOptions + ":quarantine_size_mb=0");
#endif
    auto server = serve({entry("127.0.0.1", tinyproxy_.port()), entry("socks5://127.0.0.1", microsocks_.port())});
#ifdef __SANITIZE_ADDRESS__
    qputenv("ASAN_OPTIONS", sanitizerOptions);
#endif
    QVERIFY(server->httpPort());
    const qint64 startPeak = peakMemoryKiB(server->pid());
    QVERIFY(startPeak > 0);
    const QString body = dir_.filePath(QStringLiteral("body.bin"));
    QByteArray bytes(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    QFile file(body);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QByteArray expected = QByteArray::number(bytes.size()) + ' '
        + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + '\n';
    const QString post = QStringLiteral("http://127.0.0.1:%1/upload").arg(origin.port());
    // Both upstreams: to tinyproxy as a proxy request, to the origin itself
    // through microsocks.
    for (int i = 0; i < 2; ++i) {
        const ClientRun plain = curl({QStringLiteral("-x"), server->httpProxy(), QStringLiteral("--data-binary"),
                                      QStringLiteral("@") + body, post});
        QCOMPARE(plain.output, expected);
        const ClientRun chunked = curl({QStringLiteral("-x"), server->httpProxy(), QStringLiteral("-H"),
                                        QStringLiteral("Transfer-Encoding: chunked"), QStringLiteral("--data-binary"),
                                        QStringLiteral("@") + body, post});
        QCOMPARE(chunked.output, expected);
    }
    const qint64 size = 256LL * 1024 * 1024;
    const QString big = QStringLiteral("http://127.0.0.1:%1/bytes/%2").arg(origin.port()).arg(size);
    for (const QStringList &mode : {QStringList{}, QStringList{QStringLiteral("-p")}}) {
        const ClientRun run =
            curl(QStringList{QStringLiteral("-x"), server->httpProxy(), QStringLiteral("-o"),
                             QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{size_download}")}
                     + mode
                 << big);
        QCOMPARE(run.output.toLongLong(), size);
    }
    // 32 MiB up and 512 MiB down went through; the server's peak grew by
    // little more than its buffers (well under a MiB here, some MiB of
    // AddressSanitizer's own).
    const qint64 peak = peakMemoryKiB(server->pid());
    QVERIFY2(peak - startPeak < 32 * 1024,
             qPrintable(QStringLiteral("peak %1 KiB, %2 KiB at the start").arg(peak).arg(startPeak)));
}

// The metrics name the upstreams without credentials and count requests.
void TestServe::metrics()
{
    const quint16 dead = freePort(QHostAddress(QHostAddress::LocalHost));
    auto server = serve({entry("http://ann:pa%40ss@127.0.0.1", dead)}, {}, false, true);
    QVERIFY(server->httpPort());
    through(*server); // refused: taken out, and nothing is left
    const ClientRun run = curl({QStringLiteral("http://127.0.0.1:%1/metrics").arg(server->metricsPort())});
    QCOMPARE(run.exitCode, 0);
    const QByteArray name = "http://127.0.0.1:" + QByteArray::number(dead);
    QVERIFY2(run.output.contains("vandrel_serve_upstream_up{upstream=\"" + name + "\"} 0"), run.output.constData());
    QVERIFY2(run.output.contains("vandrel_serve_failures_total{upstream=\"" + name + "\"} 1"), run.output.constData());
    QVERIFY(run.output.contains("vandrel_serve_upstreams_up 0\n"));
    QVERIFY(run.output.contains("vandrel_serve_unserved_total 1\n"));
    QVERIFY(!run.output.contains("pa@ss") && !run.output.contains("pa%40ss") && !run.output.contains("ann"));
}

// The README's examples as written, their hosts on loopback: the judge for
// example.org and the test page, free ports for the front ends.
void TestServe::halfClosedClient_data()
{
    QTest::addColumn<QString>("front");
    QTest::newRow("HTTP, absolute URL") << "plain";
    QTest::newRow("HTTP, CONNECT") << "connect";
    QTest::newRow("SOCKS5") << "socks5";
}

// A client that sends its request and then ends its sending side (as
// `nc -N` does) still reads the whole reply.
void TestServe::halfClosedClient()
{
    QFETCH(QString, front);
    auto server = serve({entry("127.0.0.1", tinyproxy_.port())}, {}, true);
    QVERIFY(server->httpPort());
    const ClientRun run = runClient(QStringLiteral("python3"),
                                    {QStringLiteral("-c"), QStringLiteral(R"(import socket, sys
front, http, socks, judge = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
get = b'GET %s HTTP/1.1\r\nHost: 127.0.0.4:%d\r\nConnection: close\r\n\r\n'
def expect(s, size):
    data = b''
    while len(data) < size:
        more = s.recv(size - len(data))
        if not more:
            sys.exit('ended early')
        data += more
    return data
if front == 'socks5':
    s = socket.create_connection(('127.0.0.1', socks))
    s.sendall(b'\x05\x01\x00')
    expect(s, 2)
    s.sendall(b'\x05\x01\x00\x01' + socket.inet_aton('127.0.0.4') + judge.to_bytes(2, 'big'))
    if expect(s, 10)[1] != 0:
        sys.exit('refused')
    s.sendall(get % (b'/', judge))
else:
    s = socket.create_connection(('127.0.0.1', http))
    if front == 'connect':
        s.sendall(b'CONNECT 127.0.0.4:%d HTTP/1.1\r\nHost: 127.0.0.4:%d\r\n\r\n' % (judge, judge))
        s.sendall(get % (b'/', judge))
    else:
        s.sendall(get % (b'http://127.0.0.4:%d/' % judge, judge))
s.shutdown(socket.SHUT_WR)
data = b''
while more := s.recv(65536):
    data += more
sys.stdout.write(data.decode('latin-1'))
)"),
                                     front, QString::number(server->httpPort()), QString::number(server->socksPort()),
                                     QString::number(judge_.port())});
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    const qsizetype body = run.output.indexOf(judgeKey);
    QVERIFY2(body > 0, run.output.constData());
    QCOMPARE(caller(run.output.mid(body)), TinyProxyProcess::outgoingAddress().toLatin1());
}

// A SOCKS4a upstream (our own server: no Debian one speaks it) is handed
// the target's name, which it looks up itself.
void TestServe::socks4aUpstream()
{
    Socks4aServer socks4a;
    socks4a.addName("judge.test", QHostAddress(QStringLiteral("127.0.0.4")));
    QVERIFY(socks4a.listen());
    auto server = serve({entry("socks4a://127.0.0.1", socks4a.port())});
    QVERIFY(server->httpPort());
    const QString url = QStringLiteral("http://judge.test:%1/").arg(judge_.port());
    // The server runs on this test's event loop: the clients run beside it.
    for (const QStringList &extra : {QStringList{}, QStringList{QStringLiteral("-p")}}) {
        QProcess client;
        client.start(QStringLiteral("curl"),
                     QStringList{QStringLiteral("-sS"), QStringLiteral("--noproxy"), QString(), QStringLiteral("-x"),
                                 server->httpProxy()}
                         + extra + QStringList{url});
        QSignalSpy finished(&client, &QProcess::finished);
        QVERIFY(finished.wait(60000));
        const QByteArray page = client.readAllStandardOutput();
        QVERIFY2(client.exitCode() == 0 && page.startsWith(judgeKey),
                 (page + client.readAllStandardError()).constData());
    }
    QCOMPARE(socks4a.requestedNames(), (QList<QByteArray>{"judge.test", "judge.test"}));
    QVERIFY(server->waitForLogLines(2));
    QVERIFY2(server->standardOutput().contains("upstream=socks4a://127.0.0.1:"), server->standardOutput().constData());
}

// Both front ends on the IPv6 loopback address.
void TestServe::ipv6FrontEnd()
{
    if (!ipv6LoopbackAvailable())
        QSKIP("no IPv6 loopback address here");
    writePool(poolFile(), {entry("127.0.0.1", tinyproxy_.port())});
    ServeProcess server;
    QVERIFY2(server.start(poolFile(),
                          {QStringLiteral("--listen"), QStringLiteral("[::1]:0"), QStringLiteral("--socks-listen"),
                           QStringLiteral("[::1]:0")},
                          true),
             qPrintable(server.errorString()));
    QCOMPARE(server.httpProxy(), QStringLiteral("http://[::1]:%1").arg(server.httpPort()));
    QCOMPARE(server.socksHost(), QStringLiteral("[::1]"));
    QCOMPARE(through(server), TinyProxyProcess::outgoingAddress().toLatin1());
    QCOMPARE(through(server, {QStringLiteral("-p")}), TinyProxyProcess::outgoingAddress().toLatin1());
    const ClientRun socks =
        curl({QStringLiteral("--socks5"), QStringLiteral("[::1]:%1").arg(server.socksPort()), judgeUrl()});
    QVERIFY2(socks.exitCode == 0, socks.errors.constData());
    QCOMPARE(caller(socks.output), TinyProxyProcess::outgoingAddress().toLatin1());
    QVERIFY(server.waitForLogLines(3));
    QVERIFY2(server.standardOutput().contains("::1"), server.standardOutput().constData());
}

void TestServe::readmeExamples()
{
    QFile readme(QStringLiteral(VANDREL_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    const qsizetype start = text.indexOf("## A rotating proxy");
    QVERIFY(start > 0);
    QList<QByteArray> commands;
    for (const QByteArray &line : text.mid(start, text.indexOf("\n## ", start + 1) - start).split('\n')) {
        // A pool from the history is tst_serve_history's to run.
        if ((line.startsWith("    vandrel-serve ") && !line.contains("--from-history")) || line.startsWith("    curl "))
            commands << line.trimmed();
    }
    QCOMPARE(commands.size(), 6);
    const QString users = dir_.filePath(QStringLiteral("users.txt"));
    QFile usersFile(users);
    QVERIFY(usersFile.open(QIODevice::WriteOnly));
    usersFile.write("bob:secret\n");
    usersFile.close();
    writePool(poolFile(), {entry("127.0.0.1", tinyproxy_.port())});
    const QHostAddress local(QHostAddress::LocalHost);
    const QString socks = QString::number(freePort(local));
    const QString metricsPort = QString::number(freePort(local));
    std::unique_ptr<ServeProcess> server;
    for (const QByteArray &line : commands) {
        QString command = QString::fromUtf8(line.left(line.indexOf("  #") < 0 ? line.size() : line.indexOf("  #")));
        command.replace(QStringLiteral("http://judge.example.org/"), judgeUrl())
            .replace(QStringLiteral("http://example.org/"), judgeUrl())
            .replace(QStringLiteral("127.0.0.1:1080"), QStringLiteral("127.0.0.1:") + socks)
            .replace(QStringLiteral("127.0.0.1:9199"), QStringLiteral("127.0.0.1:") + metricsPort)
            .replace(QStringLiteral(" users.txt"), QLatin1Char(' ') + users);
        if (server)
            command.replace(QStringLiteral("127.0.0.1:8899"), QStringLiteral("127.0.0.1:%1").arg(server->httpPort()));
        QStringList arguments = QProcess::splitCommand(command);
        const QString program = arguments.takeFirst();
        if (program == QStringLiteral("vandrel-serve")) {
            QCOMPARE(arguments.takeLast(), QStringLiteral("checked.txt"));
            server = std::make_unique<ServeProcess>();
            QVERIFY2(server->start(poolFile(), arguments), qPrintable(server->errorString()));
            continue;
        }
        const ClientRun run = curl(arguments);
        QVERIFY2(run.exitCode == 0, (line + ": " + run.errors).constData());
        if (command.contains(QStringLiteral("/metrics")))
            QVERIFY2(run.output.contains("vandrel_serve_requests_total{upstream=\"http://127.0.0.1:"),
                     run.output.constData());
        else
            QCOMPARE(caller(run.output), TinyProxyProcess::outgoingAddress().toLatin1());
    }
}

QTEST_GUILESS_MAIN(TestServe)
#include "tst_serve.moc"
