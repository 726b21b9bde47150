#pragma once

#include "core/check/pagegrade.h"
#include "core/check/proberesult.h"
#include "core/net/fetchplan.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace vandrel {

class CurlMulti;
class HttpClient;

// What a probe needs to know besides the proxy itself.
struct ProbeInput
{
    TestMode mode = TestMode::Proxy;
    QString url;         // the test URL
    QByteArray key;      // a phrase only the test page contains
    QByteArray hostName; // the user's own host name ...
    QByteArray ip;       // ... and address, as the test page would show them
    // A PEM file of certificates to trust for an https test URL in place of
    // the system's (a judge with a certificate of its own); empty for the
    // system's.
    QString caCertificates{};
    // The same for an HTTPS proxy's own certificate; empty: not checked.
    QString proxyCaCertificates{};
    // In the proxy mode, how an entry without a scheme is taken: as `kind`,
    // or, with `findKind`, as HTTP, HTTPS, SOCKS5 and SOCKS4 in turn until
    // one of them reaches the test page.
    ProxyKind kind = ProxyKind::Http;
    bool findKind = false;
    // An http:// test URL goes through a CONNECT tunnel of an HTTP(S) proxy
    // as well, for proxies that only tunnel.
    bool tunnel = false;
    // The secret shared with vandrel-judge: every fetch sends a fresh nonce
    // (?n=...), and a test page that does not come back signed for it is
    // `Tampered`, with no verdict. Empty: pages are taken as they come.
    QByteArray judgeSecret{};
    // The user's addresses besides `ip` (the other address family, every
    // --ip), each of which a page must not show.
    QList<QByteArray> otherIps{};
    // The test page as the direct fetch saw it: a proxied page is graded
    // against it header by header. Nothing without a direct fetch.
    std::shared_ptr<const JudgePageView> baseline{};
    // The judge host's own addresses, which a page may show besides the
    // proxy's exit address.
    QList<QByteArray> judgeAddresses{};
    // The user's own sites, fetched through a proxy once it passed the test
    // page, one after another, as the kind that passed; each must answer
    // 2xx and, when `targetKey` is set, hold it.
    QStringList targets{};
    QByteArray targetKey{};
};

// The test of one proxy: fetches the test URL through the proxy of one list
// entry, times it on a monotonic clock and hands back a ProbeResult. An
// entry whose kind is looked for is tried as one kind after another
// (core/check/kindsearch.h): the first that reaches the test page gives the
// result, with its kind as found. The
// probe writes nothing anywhere: what becomes of the result is up to whoever
// takes it (see core/check/runoutput.h). All its state is its own, so several
// probes may run side by side on one multi handle.
class Probe : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    // A fetch still running once more than TickCap ticks have passed is
    // given up.
    static constexpr qint32 TickCap = 1800;
    static constexpr std::chrono::milliseconds DefaultTickInterval{100};

    // The entry's host and port cells as the list holds them, and where it
    // sits in the list (handed back in the result). On a multi handle of its
    // own ...
    Probe(QByteArray host, QByteArray port, qsizetype row, ProbeInput input, QObject *parent = nullptr);
    // ... or on one it shares with other probes.
    Probe(std::shared_ptr<CurlMulti> multi, QByteArray host, QByteArray port, qsizetype row, ProbeInput input,
          QObject *parent = nullptr);
    ~Probe() override;

    // Length of one tick, the unit of the Time cell and of the cap.
    void setTickInterval(std::chrono::milliseconds interval) { tickInterval_ = interval; }
    // The proxy must accept within this time (0: no limit but the cap).
    void setConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
    // The whole probe must end within this time (0: no limit but the cap).
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // The most of the test page that is kept; a larger page ends the probe
    // as too large as soon as it passes this.
    void setMaxPageSize(qsizetype bytes) { maxPageSize_ = bytes; }
    static constexpr qsizetype DefaultMaxPageSize = 16 * 1024 * 1024;

    qsizetype row() const { return row_; }
    bool isRunning() const { return running_; }
    // Whole ticks since the fetch of the kind being tried started, as the
    // time cell would show them now.
    qint32 elapsedTicks() const;
    // The outcome, once finished() has been emitted.
    const ProbeResult &result() const { return result_; }
    // The result, moved out: for the one who owns a finished probe and lets
    // it go next.
    ProbeResult takeResult() { return std::move(result_); }

    // Starts the fetch. The outcome comes with finished(), always after
    // start() has returned, from the event loop.
    void start();
    // Starts the probe of another entry, once this one has finished and its
    // finished() has returned: as a new probe would, but with the objects of
    // the last fetch taken up again, for a run that probes many in turn.
    void startAnother(QByteArray host, QByteArray port, qsizetype row, const ProbeInput &input);
    // Cancels the fetch in progress; the probe then finishes without a result.
    void abort();

Q_SIGNALS:
    // What the fetch is doing; Done last, just before finished().
    void activity(vandrel::ProbeActivity activity);
    void finished();

private:
    void startAttempt();
    void fetchFinished();
    // The targets, once the test page gave a verdict.
    void startTarget();
    void targetFinished();
    void refuse(ProbeFailure failure);
    void dropClient();
    void end();

    std::shared_ptr<CurlMulti> multi_;
    QByteArray host_;
    QByteArray port_;
    qsizetype row_;
    ProbeInput input_;
    std::chrono::milliseconds tickInterval_ = DefaultTickInterval;
    std::chrono::milliseconds connectTimeout_{0};
    std::chrono::milliseconds timeout_{0};
    qsizetype maxPageSize_ = DefaultMaxPageSize;
    Clock::time_point started_;
    ProbeResult result_;
    bool running_ = false;
    QList<ProxyKind> kinds_; // to try, in order; the one tried now first
    bool findingKind_ = false;
    void gradeReply(const QByteArray &body);

    QByteArray nonce_;             // sent with the fetch of the kind tried now
    bool sentCredentials_ = false; // the kind tried now was given the entry's credentials
    // The first reply of a kind that was no test page; on the heap, as few
    // probes have one.
    std::unique_ptr<ProbeResult> fallback_;
    HttpClient *client_ = nullptr;      // lives from the start to the end of a fetch
    std::unique_ptr<HttpClient> spent_; // the client of the fetch that ended last
    std::unique_ptr<HttpClient> idle_;  // ... once out of its signal, for the next fetch
    qsizetype target_ = -1;             // the target being fetched, -1 before any
    Clock::time_point targetStarted_;
    bool aborted_ = false;
};

} // namespace vandrel
