#pragma once

#include "core/check/anonymity.h"
#include "core/check/verdict.h"
#include "core/list/proxyentry.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace vandrel {

// What the fetch of a probe is doing.
enum class ProbeActivity {
    Resolving,    // a host name was looked up
    Connected,    // a connection was made (to the proxy, when there is one)
    Disconnected, // a connection was closed
    Done,         // the probe is over
};

// Why a probe got no answer; None when it got one, whatever its status.
enum class ProbeFailure {
    None,
    EmptyUrl,       // no test URL: nothing was fetched
    BadUrl,         // the URL to fetch is no http:// or https:// URL
    BadEntry,       // the row's host or port cannot be used
    Lookup,         // a host name could not be resolved
    Refused,        // the connection was refused or failed
    ConnectTimeout, // no connection within the connect time-out
    Timeout,        // no answer within the probe's time-out or the tick cap
    ProxyError,     // the proxy refused the tunnel or spoke none of its kind's protocol
    ProxyAuth,      // the proxy wants credentials, or other ones (407, SOCKS5 authentication)
    ProxyTls,       // an HTTPS proxy's certificate failed the check against the proxy's CA file
    BadRedirect,    // the page redirected to a scheme other than http and https, or to no URL
    Tampered,       // a signed page whose signature is missing or wrong, or for another nonce
    NotAGateway,    // a gateway mode was given an entry of another kind than HTTP
    TooLarge,       // the body grew past the client's limit
    Aborted,        // stopped by the run
    Transfer,       // anything else: the peer closed early, a bad reply, TLS
};

// Whose fault a failure was, as far as a probe can tell; the grading of the
// judge and the engine fill it in as they learn to tell them apart.
enum class FailureBlame {
    None,  // no failure, or not told yet
    Proxy, // the proxy did not do its part
    Judge, // the test page did not answer as it should
    Local, // this machine: its limits, its network, its settings
};

// One of the user's own sites, fetched through a proxy that passed the test
// page, with the same kind.
struct TargetResult
{
    QString url;
    int status = 0;
    ProbeFailure failure = ProbeFailure::None;
    qint64 ms = 0;
    // A 2xx reply that holds the target's key phrase, if one was given.
    bool ok = false;
};

// A stable name of a blame for machines: "proxy", "judge", "local"; empty
// for None.
QString failureBlameName(FailureBlame blame);

// Everything the probe of one row learned, as a value: a consumer needs
// nothing else to print, store or forward it, neither the table nor the
// probe. A check run hands it to its outputs; from which thread and in which
// order is stated in core/check/runoutput.h (today: the run's own thread,
// in the order the probes finish).
struct ProbeResult
{
    // Where the entry sits in the run's list, for outputs that keep one.
    qsizetype row = -1;
    // The entry as written when its probe started: the host cell (scheme
    // and credentials included, as the list holds them) and the port cell.
    QByteArray host;
    QByteArray port;
    // The kind the proxy was tried as; for an entry whose kind was looked
    // for, the one that got a reply (or, failing that, the last one tried).
    // Nothing for an entry that could not be used at all.
    std::optional<ProxyKind> kind;
    // The kind was looked for and this one reached the test page.
    bool kindFound = false;
    QByteArray ip; // the address connected to; empty when the fetch failed
    Verdict verdict = Verdict::None;
    // The verdict's finer grade, from the page it was given for.
    AnonymityLevel level = AnonymityLevel::None;
    qint32 ticks = 0; // elapsed time in ticks, as the Time cell shows it
    qint64 ms = 0;    // elapsed time in milliseconds
    int status = 0;   // status code of the final reply, 0 when none came
    ProbeFailure failure = ProbeFailure::None;

    // Filled in by the probes that learn them; empty until then.
    QByteArray exitIp;         // the address the test page saw the request come from
    QList<QByteArray> reveals; // the header lines that gave the level away
    QList<QByteArray> marks;   // the marks of a proxy the page showed (Via, X-Forwarded-For, ...)
    QString judge;             // the test URL fetched through the proxy
    int tries = 0;             // fetches made: one per kind tried, and per retry
    FailureBlame blame = FailureBlame::None;
    QList<TargetResult> targets;
    QList<QByteArray> sources; // the lists that named the entry, for a run over several

    // A later try of the same row follows and replaces this one: an output
    // that keeps one result per row (the table, the list file) skips it, one
    // that logs every try may keep it.
    bool superseded = false;

    // The host cell as the results write it back: with the kind found as
    // its scheme ("socks5://host"), else as written.
    QByteArray hostAsFound() const;
};

// The status bar's words for an activity: "HostResolved", "Connect",
// "Disconnect", and empty text once the probe is done.
QString probeActivityText(ProbeActivity activity);

// A stable name of a failure for machines and scripts: "none", "empty-url",
// "bad-url", "bad-entry", "lookup", "refused", "connect-timeout", "timeout",
// "proxy-error", "proxy-auth", "proxy-tls", "bad-redirect", "tampered",
// "not-a-gateway", "too-large", "aborted", "transfer".
QString probeFailureName(ProbeFailure failure);

} // namespace vandrel

Q_DECLARE_METATYPE(vandrel::ProbeResult)
