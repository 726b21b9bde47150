#pragma once

#include "core/check/proberesult.h"
#include "core/list/proxyentry.h"

#include <QByteArrayView>
#include <QList>

namespace vandrel {

// The search for the kind of an entry listed without a scheme (--kind auto):
// it is tried as one kind after another, and a kind is found only when its
// reply is the test page.

// The kinds an entry is tried as, in order: HTTP, HTTPS (TLS to the proxy),
// SOCKS5, SOCKS4, each that the entry's cells can be (SOCKS4 takes no
// password). Empty when the cells are no entry at all.
QList<ProxyKind> kindsToTry(QByteArrayView hostCell, QByteArrayView portCell);

// What one kind's outcome means for the search.
enum class KindStep {
    Found,   // the test page came back: this is the kind
    TryNext, // the proxy was reached and did not speak this kind, or answered with some other page
    Stop,    // it would fare no better as another kind: it could not be reached, kept silent,
             // wants credentials (401, 407) or was stopped; or no kind is left to try
};
KindStep kindStep(const ProbeResult &attempt, bool reachedPage, bool kindsLeft);

} // namespace vandrel
