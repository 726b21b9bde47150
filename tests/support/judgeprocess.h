#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>

// The built vandrel-judge run as a user runs it, listening on a loopback
// address of its own (127.0.0.4 unless told otherwise) at a port the system
// picks; the port comes from the line it writes when it listens.
class JudgeProcess
{
public:
    JudgeProcess();
    ~JudgeProcess(); // kills it if it still runs
    JudgeProcess(const JudgeProcess &) = delete;
    JudgeProcess &operator=(const JudgeProcess &) = delete;

    static QString program();
    static QHostAddress defaultAddress() { return QHostAddress(QStringLiteral("127.0.0.4")); }

    // Starts it with `arguments` besides --listen and waits (blocking) until
    // it listens; false with errorString() when it does not.
    bool start(const QStringList &arguments = {}, const QHostAddress &address = defaultAddress());
    QHostAddress address() const { return address_; }
    quint16 port() const { return port_; }
    QString errorString() const { return error_; }

    // What it wrote to standard output (the request log) so far.
    QByteArray standardOutput();
    QByteArray standardError();
    QProcess &process() { return process_; }

private:
    QProcess process_;
    QHostAddress address_;
    quint16 port_ = 0;
    QString error_;
    QByteArray output_;
    QByteArray errors_;
};

// One exchange on a connection of its own: sends `request` as it is, then
// reads until the server closes the connection (blocking, at most
// `timeoutMs`). The reply's status line, head and body are split out.
struct RawReply
{
    QByteArray bytes;    // everything that came back
    bool closed = false; // the server closed the connection in time
    int status = 0;      // 0 when no status line came back
    QByteArray head;     // the header lines, without the status line
    QByteArray body;
    quint16 localPort = 0; // the client's side of the connection

    QByteArray header(QByteArrayView name) const; // first value, or empty
};
RawReply rawExchange(const QHostAddress &host, quint16 port, const QByteArray &request, int timeoutMs = 20000);

// "GET <target> HTTP/1.1" with Host, the extra header lines and the blank
// line that ends the head.
QByteArray getRequest(const QByteArray &host, const QByteArray &target = "/", const QByteArray &extraHeaders = {});
