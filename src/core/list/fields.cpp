/*
 * Cuts TAB-separated fields out of a line and reads integers strictly, one character at a time.
 * toInteger() takes blanks, sign and prefix in that order, then requires digits up to the end of
 * the text; IsInteger() simply asks whether it succeeded.
 */
#include "core/list/fields.h"

#include <cstdint>

namespace vandrel {

QByteArrayView ExtractField(QByteArrayView line, int n)
{
    QByteArrayView rest = line;
    QByteArrayView result;
    int taken = 0;
    while (taken < n && !rest.isEmpty()) {
        const qsizetype tab = rest.indexOf('\t');
        if (tab >= 0) {
            result = rest.first(tab);
            rest = rest.sliced(tab + 1);
        } else {
            result = rest;
            rest = {};
        }
        ++taken;
    }
    // When the line runs out early, result still holds the last field taken, so it must be
    // dropped: field 3 of two fields is empty, not field 2.
    if (taken < n)
        return {};
    return result;
}

std::optional<qint32> toInteger(QByteArrayView text)
{
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < size && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    // The sign comes before the prefix, so "-$10" is -16. A lone "0" fails both tests and is read
    // as decimal.
    if (i < size && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < size && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (i == size)
        return std::nullopt; // no digits at all

    // The magnitude is gathered in 64 bits; every step is checked against the
    // limit, so it can never overflow.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (; i < size; ++i) {
        const int digit = hex ? hexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
        if (value > limit)
            return std::nullopt;
    }

    // Negating as unsigned wraps instead of overflowing: 0x80000000 stays itself and becomes the
    // smallest qint32, and "-$FFFFFFFF" gives 1.
    auto bits = static_cast<std::uint32_t>(value);
    if (negative)
        bits = 0u - bits;
    return static_cast<qint32>(bits);
}

bool IsInteger(QByteArrayView text)
{
    return toInteger(text).has_value();
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace vandrel
