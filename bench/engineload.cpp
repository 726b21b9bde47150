/*
 * Writes the proxy lists for load runs, as text files built line by line. Both writers share one
 * chunked file loop and one address generator, and differ in the line format and in which kinds of
 * entry they mix. Any failure to write ends in an exception, which can leave a partial file
 * behind.
 */
#include "engineload.h"

#include <QFile>

#include <stdexcept>

namespace {

// The n-th address of 127.1.0.1 onwards, with no last byte 0 or 255.
QByteArray refusingAddress(qsizetype n)
{
    const qsizetype last = 1 + n % 254;
    n /= 254;
    const qsizetype third = n % 256;
    const qsizetype second = 1 + n / 256;
    return "127." + QByteArray::number(second) + '.' + QByteArray::number(third) + '.' + QByteArray::number(last);
}

// Writes `lines` lines made by `line` in chunks, so that a list of a million
// takes little memory.
template <typename Line>
void writeLines(const QString &path, qsizetype lines, Line line)
{
    QFile file(path);
    const auto fail = [&] {
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail();
    QByteArray chunk;
    for (qsizetype i = 0; i < lines; ++i) {
        line(chunk, i);
        // The last line forces out whatever is left, however short the chunk.
        if (chunk.size() >= (1 << 16) || i + 1 == lines) {
            if (file.write(chunk) != chunk.size())
                fail();
            chunk.resize(0);
        }
    }
    // QFile buffers its writes, so a full disk may show only here.
    if (!file.flush())
        fail();
}

} // namespace

void writeLoadList(const QString &path, qsizetype entries, LoadMix mix, const LoadTargets &targets)
{
    const QByteArray working = QByteArray::number(targets.working);
    const QByteArray refused = QByteArray::number(targets.refused);
    std::vector<QByteArray> silent;
    for (const quint16 port : targets.silent)
        silent.push_back(QByteArray::number(port));
    // Without this check, the modulo below would divide by zero.
    if (silent.empty() && mix.working + mix.refusing < 100)
        throw std::runtime_error("a load list with silent entries needs a silent listener");
    writeLines(path, entries, [&](QByteArray &out, qsizetype i) {
        const qsizetype share = i % 100;
        if (share < mix.working)
            out += "127.0.0.1\t" + working;
        else if (share < mix.working + mix.refusing)
            out += refusingAddress(i) + '\t' + refused;
        else
            out += "127.0.0.1\t" + silent[size_t(i) % silent.size()];
        out += "\r\n";
    });
}

void writeProxycheckList(const QString &path, qsizetype entries, const LoadTargets &targets)
{
    const QByteArray refused = QByteArray::number(targets.refused);
    writeLines(path, entries,
               [&](QByteArray &out, qsizetype i) { out += refusingAddress(i) + ":hc:" + refused + '\n'; });
}
