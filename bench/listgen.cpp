#include "listgen.h"

#include <QFile>
#include <QRandomGenerator>

#include <array>
#include <stdexcept>

namespace {

constexpr std::array<const char *, 8> HostPrefixes = {"proxy", "gw", "cache", "px", "edge", "node", "srv", "relay"};
constexpr std::array<const char *, 8> Domains = {"example", "netline", "fastweb", "skyhost",
                                                 "citynet", "datacom", "telnova", "openisp"};
constexpr std::array<const char *, 8> TopLevels = {"com", "net", "org", "ru", "de", "br", "io", "info"};
constexpr std::array<quint32, 8> CommonPorts = {80, 8080, 3128, 8000, 8888, 1080, 8118, 443};

template <typename T, size_t N>
T pick(QRandomGenerator &random, const std::array<T, N> &items)
{
    return items[random.bounded(quint32(N))];
}

void appendNumber(QByteArray &out, quint32 value)
{
    out.append(QByteArray::number(value));
}

void appendHost(QByteArray &out, QRandomGenerator &random)
{
    // About one host in eight is a name, the rest are addresses.
    if (random.bounded(8) == 0) {
        out.append(pick(random, HostPrefixes));
        appendNumber(out, random.bounded(1u, 1000u));
        out.append('.').append(pick(random, Domains)).append('.').append(pick(random, TopLevels));
        return;
    }
    appendNumber(out, random.bounded(1u, 224u));
    for (int i = 0; i < 3; ++i) {
        out.append('.');
        appendNumber(out, random.bounded(256u));
    }
}

quint32 port(QRandomGenerator &random)
{
    if (random.bounded(2) == 0)
        return pick(random, CommonPorts);
    return random.bounded(80u, 65536u);
}

} // namespace

void writeGeneratedList(const QString &fileName, qsizetype lines, quint32 seed)
{
    QFile file(fileName);
    const auto fail = [&] {
        throw std::runtime_error("cannot write " + fileName.toStdString() + ": " + file.errorString().toStdString());
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail();

    // Written in chunks, so the generator adds little to the peak memory of
    // the process that measures.
    constexpr qsizetype ChunkSize = 1 << 16;
    QRandomGenerator random(seed);
    QByteArray chunk;
    chunk.reserve(ChunkSize + 64);
    for (qsizetype line = 0; line < lines; ++line) {
        appendHost(chunk, random);
        chunk.append('\t');
        appendNumber(chunk, port(random));
        chunk.append("\r\n", 2);
        if (chunk.size() >= ChunkSize || line + 1 == lines) {
            if (file.write(chunk) != chunk.size())
                fail();
            chunk.resize(0); // keeps the capacity
        }
    }
    if (!file.flush())
        fail();
}
