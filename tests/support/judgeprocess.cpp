/*
 * Runs the judge program as a child process and talks to it over raw TCP. start() launches it on
 * port 0 and polls its standard error for the line that tells the real port; address() and port()
 * then serve rawExchange(), with a request such as getRequest() builds. Both output channels are
 * gathered in growing buffers, so standardOutput() and standardError() return everything read so
 * far, not just what is new.
 */
#include "judgeprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpSocket>

#ifndef VANDREL_JUDGE_PROGRAM
#  error "VANDREL_JUDGE_PROGRAM names the built vandrel-judge"
#endif

JudgeProcess::JudgeProcess() = default;

JudgeProcess::~JudgeProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QString JudgeProcess::program()
{
    return QStringLiteral(VANDREL_JUDGE_PROGRAM);
}

bool JudgeProcess::start(const QStringList &arguments, const QHostAddress &address)
{
    address_ = address;
    // An IPv6 address needs brackets before a port: ::1 becomes [::1]:0.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address.toString();
    process_.start(program(), QStringList{QStringLiteral("--listen"), host + QStringLiteral(":0")} + arguments);
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("vandrel-judge does not start: ") + process_.errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on http://\\S+:(\\d+)/"));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(standardError()));
        if (match.hasMatch()) {
            port_ = static_cast<quint16>(match.captured(1).toUInt());
            return true;
        }
        if (process_.state() != QProcess::Running) {
            error_ = QStringLiteral("vandrel-judge ended: ") + QString::fromUtf8(standardError());
            return false;
        }
        // This waits on standard output, the default read channel, so a line on standard error may
        // be seen only up to 100 ms later.
        process_.waitForReadyRead(100);
    }
    error_ = QStringLiteral("vandrel-judge does not listen: ") + QString::fromUtf8(standardError());
    return false;
}

QByteArray JudgeProcess::standardOutput()
{
    output_ += process_.readAllStandardOutput();
    return output_;
}

QByteArray JudgeProcess::standardError()
{
    errors_ += process_.readAllStandardError();
    return errors_;
}

QByteArray RawReply::header(QByteArrayView name) const
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && QByteArrayView(line).first(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

RawReply rawExchange(const QHostAddress &host, quint16 port, const QByteArray &request, int timeoutMs)
{
    RawReply reply;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(timeoutMs))
        return reply;
    reply.localPort = socket.localPort();
    socket.write(request);
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Closed counts only once the buffer is empty too, so bytes that came just before the
        // close are still collected.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            reply.closed = true;
            break;
        }
        socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        reply.bytes += socket.readAll();
    }
    reply.bytes += socket.readAll();
    const qsizetype end = reply.bytes.indexOf("\r\n\r\n");
    if (!reply.bytes.startsWith("HTTP/1.") || end < 0)
        return reply;
    // For HTTP/1.1 200 OK, A: b, a blank line and hi, firstLineEnd is 15 and end is 21: the head
    // is the 4 bytes from 17, and the body starts at 25.
    const qsizetype firstLineEnd = reply.bytes.indexOf("\r\n");
    const QList<QByteArray> statusLine = reply.bytes.first(firstLineEnd).split(' ');
    reply.status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    reply.head = reply.bytes.mid(firstLineEnd + 2, end - firstLineEnd - 2).replace("\r\n", "\n");
    reply.body = reply.bytes.mid(end + 4);
    return reply;
}

// extraHeaders must bring a CRLF after each of its lines, as only the blank line is added after
// them.
QByteArray getRequest(const QByteArray &host, const QByteArray &target, const QByteArray &extraHeaders)
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders + "\r\n";
}
