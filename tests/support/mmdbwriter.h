#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <array>
#include <vector>

// Writes a small database in the MaxMind DB format (version 2.0, as
// documented at maxmind.github.io/MaxMind-DB): an IPv6 search tree with
// 24-bit records, IPv4 networks in it at ::a.b.c.d, a data section without
// pointers and the metadata map. The data of a network is a map of
// strings, whole numbers (uint32; qulonglong for uint64), booleans, lists
// and maps.
class MmdbWriter
{
public:
    explicit MmdbWriter(QByteArray databaseType);

    // `network` as "127.0.0.0/8" or "::1/128"; false for one that cannot
    // be read. Networks must not overlap.
    bool insert(const QString &network, const QVariantMap &data);
    QByteArray build() const;
    bool write(const QString &fileName) const;

    // The data of a Country database's network, and of an ASN database's.
    static QVariantMap countryData(const QString &isoCode, const QString &englishName);
    static QVariantMap asnData(quint32 number, const QString &organisation);

private:
    // A record: Empty, a node (index) or data (an offset in the data
    // section).
    struct Record
    {
        enum Kind { Empty, Node, Data };
        Kind kind = Empty;
        quint32 value = 0;
    };
    using Node = std::array<Record, 2>;

    QByteArray databaseType_;
    std::vector<Node> nodes_;
    QByteArray data_;
};
