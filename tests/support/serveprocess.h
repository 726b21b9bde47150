#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The built vandrel-serve run as a user runs it: its HTTP front end (and,
// when asked, its SOCKS5 front end and metrics) on 127.0.0.1 at ports the
// system picks, which come from the lines it writes when it listens.
class ServeProcess
{
public:
    ServeProcess();
    ~ServeProcess(); // stops it (SIGTERM) if it still runs, and warns of a status other than 0
    ServeProcess(const ServeProcess &) = delete;
    ServeProcess &operator=(const ServeProcess &) = delete;

    static QString program();

    // Starts it on `pool` (none when empty: --from-history) with `arguments` besides --workers (1, or
    // VANDREL_TEST_SERVE_WORKERS; the arguments' own wins), --listen (and
    // --socks-listen, --metrics when asked) and waits (blocking) until it
    // listens; false with errorString() when it does not.
    bool start(const QString &pool, const QStringList &arguments = {}, bool socks = false, bool metrics = false);
    quint16 httpPort() const { return httpPort_; }
    quint16 socksPort() const { return socksPort_; }
    quint16 metricsPort() const { return metricsPort_; }
    // "http://127.0.0.1:PORT" (or "http://[::1]:PORT"), for a client's proxy option.
    QString httpProxy() const;
    // "127.0.0.1" or "[::1]": where the SOCKS5 front end listens.
    QString socksHost() const { return socksHost_; }
    QString errorString() const { return error_; }
    qint64 pid() const { return process_.processId(); }

    // What it wrote so far: the request log, and its messages.
    QByteArray standardOutput();
    QByteArray standardError();
    // Waits (blocking, up to `timeoutMs`) until standard error holds
    // `count` lines that match `pattern`.
    bool waitForMessage(const QRegularExpression &pattern, int count = 1, int timeoutMs = 20000);
    // Waits until the log holds `count` lines.
    bool waitForLogLines(int count, int timeoutMs = 20000);
    QProcess &process() { return process_; }

private:
    QProcess process_;
    QString httpHost_;
    QString socksHost_;
    quint16 httpPort_ = 0;
    quint16 socksPort_ = 0;
    quint16 metricsPort_ = 0;
    QString error_;
    QByteArray output_;
    QByteArray errors_;
};

// The peak resident memory of process `pid` in KiB (VmHWM), 0 when unknown.
qint64 peakMemoryKiB(qint64 pid);
