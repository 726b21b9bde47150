#pragma once

#include <QByteArrayView>

namespace vandrel {

// What a test page that came back through a proxy says about it.
enum class Verdict {
    None,         // not the test page: another status, or no key phrase
    Anonymous,    // the page shows neither the user's host name nor address
    NonAnonymous, // the page shows one of them
};

// The text of a verdict as the table shows it; empty for Verdict::None.
QByteArrayView verdictText(Verdict verdict);

// Judges a reply: only a 200 page that contains `key` is the test page. It is
// non-anonymous when it contains `hostName`, or the address `ip` as a whole
// address. Every search is case-sensitive, and an empty text is never found.
Verdict judgePage(int statusCode, QByteArrayView body, QByteArrayView key, QByteArrayView hostName, QByteArrayView ip);

// True when `haystack` contains `address` standing on its own, not as part
// of a longer address or number: 1.2.3.4 is in "from 1.2.3.4." but not in
// "11.2.3.45" or "1.2.3.4.5". Empty `address` is never found.
bool containsAddress(QByteArrayView haystack, QByteArrayView address);

} // namespace vandrel
