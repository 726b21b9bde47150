/*
 * Runs the built vandrel-serve as a child process and lets a test follow it through its output.
 * start() has it listen on ports the system picks and reads their numbers from its messages, so
 * hosts and ports are known only after it returns true. Output is gathered in output_ and errors_,
 * and the waiting methods search the whole of it again on each round.
 */
#include "serveprocess.h"

#include <QDeadlineTimer>
#include <QFile>

#ifndef VANDREL_SERVE_PROGRAM
#  error "VANDREL_SERVE_PROGRAM names the built vandrel-serve"
#endif

ServeProcess::ServeProcess() = default;

ServeProcess::~ServeProcess()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // SIGTERM ends it cleanly, so that a sanitizer's report at exit (a leak)
    // shows in the test's output.
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        // Waits for the killed process to be gone before the QProcess itself is destroyed.
        process_.waitForFinished(10000);
    } else if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) {
        qWarning("vandrel-serve ended with status %d: %s", process_.exitCode(), standardError().constData());
    }
}

QString ServeProcess::program()
{
    return QStringLiteral(VANDREL_SERVE_PROGRAM);
}

// The fixed options come first, then the caller's, then the pool, which is left out when empty. On
// false, error_ tells whether the process did not start, ended early or did not report its ports
// within 20 seconds.
bool ServeProcess::start(const QString &pool, const QStringList &arguments, bool socks, bool metrics)
{
    // One process unless the test run asks for several
    // (VANDREL_TEST_SERVE_WORKERS) or the arguments name their own.
    const QString workers = qEnvironmentVariable("VANDREL_TEST_SERVE_WORKERS", QStringLiteral("1"));
    QStringList all{QStringLiteral("--workers"), workers, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    if (socks)
        all << QStringLiteral("--socks-listen") << QStringLiteral("127.0.0.1:0");
    if (metrics)
        all << QStringLiteral("--metrics") << QStringLiteral("127.0.0.1:0");
    process_.start(program(), all + arguments + (pool.isEmpty() ? QStringList{} : QStringList{pool}));
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("vandrel-serve does not start: ") + process_.errorString();
        return false;
    }
    // On 127.0.0.1, or [::1] when the arguments ask for it.
    static const QRegularExpression http(QStringLiteral("HTTP proxy on (127\\.0\\.0\\.1|\\[::1\\]):(\\d+)"));
    static const QRegularExpression socksLine(QStringLiteral("SOCKS5 proxy on (127\\.0\\.0\\.1|\\[::1\\]):(\\d+)"));
    static const QRegularExpression metricsLine(QStringLiteral("metrics on http://127\\.0\\.0\\.1:(\\d+)/"));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QString text = QString::fromUtf8(standardError());
        const QRegularExpressionMatch h = http.match(text);
        const QRegularExpressionMatch s = socksLine.match(text);
        const QRegularExpressionMatch m = metricsLine.match(text);
        // Waits for the line of each listener that was asked for, in whatever order they are
        // printed.
        if (h.hasMatch() && (!socks || s.hasMatch()) && (!metrics || m.hasMatch())) {
            httpHost_ = h.captured(1);
            httpPort_ = quint16(h.captured(2).toUInt());
            // A listener not asked for is reset, so nothing remains from an earlier start.
            socksHost_ = socks ? s.captured(1) : QString();
            socksPort_ = socks ? quint16(s.captured(2).toUInt()) : 0;
            metricsPort_ = metrics ? quint16(m.captured(1).toUInt()) : 0;
            return true;
        }
        if (process_.state() != QProcess::Running) {
            error_ = QStringLiteral("vandrel-serve ended: ") + text;
            return false;
        }
        // waitForReadyRead() watches the current read channel, which is standard output by
        // default, while the lines looked for come on standard error. The 100 ms limit therefore
        // sets how soon they are noticed.
        process_.waitForReadyRead(100);
    }
    error_ = QStringLiteral("vandrel-serve does not listen: ") + QString::fromUtf8(standardError());
    return false;
}

QString ServeProcess::httpProxy() const
{
    return QStringLiteral("http://%1:%2").arg(httpHost_).arg(httpPort_);
}

// Reading empties the process's buffer, so the text is kept here and each call returns all of it
// since the beginning.
QByteArray ServeProcess::standardOutput()
{
    output_ += process_.readAllStandardOutput();
    return output_;
}

QByteArray ServeProcess::standardError()
{
    errors_ += process_.readAllStandardError();
    return errors_;
}

// Counts matching lines since the process started, not since the call: to wait for a second
// occurrence of a message, ask for 2.
bool ServeProcess::waitForMessage(const QRegularExpression &pattern, int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int found = 0;
        for (const QByteArray &line : standardError().split('\n')) {
            if (pattern.match(QString::fromUtf8(line)).hasMatch())
                ++found;
        }
        if (found >= count)
            return true;
        // Looked at after the count, so a timeout of 0 still gets one look and the output of a
        // process that has ended is still counted.
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return false;
        // Kept between 1 and 100 ms: with 5000 left it waits 100, with 30 left 30, with 0 left 1.
        // A timeout of -1 never expires and has -1 left, which QProcess would take as waiting for
        // ever; here it becomes 1.
        process_.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
    }
}

// Counts newlines, so a line still being written does not count yet.
bool ServeProcess::waitForLogLines(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (standardOutput().count('\n') >= count)
            return true;
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return false;
        process_.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
    }
}

// Reads the peak resident memory that Linux keeps for a process; "VmHWM:   12345 kB" gives 12345.
// The result is 0 when the process is gone or has no such line, so a caller should not take 0 for
// a measurement.
qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return 0;
}
