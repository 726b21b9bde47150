#pragma once

#include <QByteArrayView>

#include <optional>

namespace vandrel {

// The n-th TAB-separated field of a list-file line, counting from 1. A line
// that holds fewer than n fields gives empty text. The result points into
// `line`.
QByteArrayView ExtractField(QByteArrayView line, int n);

// The whole text read as a 32-bit integer, or nothing when it is not one.
// Accepted: leading blanks, an optional sign, then decimal digits, or
// hexadecimal digits after a "$", "x" or "0x" prefix (x in either case).
// Decimal values must lie in the signed 32-bit range; hexadecimal ones may use
// all 32 bits and are read as two's complement, so "$FFFFFFFF" is -1.
std::optional<qint32> toInteger(QByteArrayView text);

// True exactly when toInteger accepts the text.
bool IsInteger(QByteArrayView text);

// The value of a hexadecimal digit in either case, or -1 for any other
// character.
int hexDigitValue(char c);

} // namespace vandrel
