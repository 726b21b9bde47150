#pragma once

#include <QByteArray>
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
// Pages come in either 8-bit form, so a key or host name with characters
// beyond ASCII is found in its UTF-8 and in its Latin-1 form alike.
Verdict judgePage(int statusCode, QByteArrayView body, QByteArrayView key, QByteArrayView hostName, QByteArrayView ip);

// The same text in the other 8-bit form: UTF-8 text as Latin-1 (empty when
// it holds a character Latin-1 has not), other 8-bit text read as Latin-1 as
// UTF-8. Empty for plain ASCII, which is the same in both.
QByteArray otherEncoding(QByteArrayView text);

// True when `haystack` contains `address` standing on its own, not as part
// of a longer address or number: 1.2.3.4 is in "from 1.2.3.4." but not in
// "11.2.3.45" or "1.2.3.4.5". Empty `address` is never found.
bool containsAddress(QByteArrayView haystack, QByteArrayView address);

} // namespace vandrel
