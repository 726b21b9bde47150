/*
 * Builds small MaxMind DB files for tests. insert() appends a network's encoded data to one byte
 * section and follows the network's bits through a binary tree to a record that points at those
 * bytes; build() then lays out the tree, a 16-byte gap, the data and the metadata, and write()
 * saves the result. The tree is at most 128 levels deep, with IPv4 networks under ::/96. Data
 * offsets stay relative until build(), because only then is the node count final.
 */
#include "mmdbwriter.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>

namespace {

// Type numbers of the file format. Those above 7 do not fit the control byte's three type bits and
// take an extra byte.
enum Type {
    Utf8String = 2,
    Uint16 = 5,
    Uint32 = 6,
    Map = 7,
    Uint64 = 9,
    Array = 11,
    Boolean = 14,
};

// The control byte (and the extended type byte) and the size of a field.
QByteArray control(int type, quint32 size)
{
    // For a map of 300 pairs the size is over 284, so the control byte is 7 << 5 | 30 = 0xFE, and
    // 300 - 285 = 15 follows as 00 0F. A true boolean gives 01 07: type bits 0 with size 1, then
    // 14 - 7. The extended type byte has to come before the size bytes.
    QByteArray out;
    const int typeBits = type <= 7 ? type : 0;
    auto first = [&](quint32 sizeBits) { out += char((typeBits << 5) | int(sizeBits)); };
    QByteArray extra;
    if (size < 29) {
        first(size);
    } else if (size < 29 + 256) {
        first(29);
        extra += char(size - 29);
    } else if (size < 285 + 65536) {
        first(30);
        const quint32 rest = size - 285;
        extra += char(rest >> 8);
        extra += char(rest & 0xff);
    } else {
        first(31);
        const quint32 rest = size - 65821;
        extra += char(rest >> 16);
        extra += char((rest >> 8) & 0xff);
        extra += char(rest & 0xff);
    }
    if (type > 7)
        out += char(type - 7);
    return out + extra;
}

// A whole number in as few big-endian bytes as it needs.
QByteArray unsignedField(int type, quint64 value)
{
    QByteArray bytes;
    // 300 becomes 01 2C; 0 needs no bytes at all, only a control byte with size 0.
    for (; value > 0; value >>= 8)
        bytes.prepend(char(value & 0xff));
    return control(type, quint32(bytes.size())) + bytes;
}

QByteArray encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        return control(Utf8String, quint32(utf8.size())) + utf8;
    }
    case QMetaType::Bool:
        // A boolean's value is its size field; no bytes follow.
        return control(Boolean, value.toBool() ? 1 : 0);
    case QMetaType::ULongLong:
        return unsignedField(Uint64, value.toULongLong());
    case QMetaType::Int:
    case QMetaType::UInt:
        return unsignedField(Uint32, value.toUInt());
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        QByteArray out = control(Array, quint32(list.size()));
        for (const QVariant &item : list)
            out += encode(item);
        return out;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QByteArray out = control(Map, quint32(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out += encode(it.key()) + encode(it.value());
        return out;
    }
    default:
        qFatal("MmdbWriter: no encoding for a value of type %s", value.typeName());
    }
}

// The 128 bits of an address, IPv4 ones at ::a.b.c.d.
std::array<bool, 128> addressBits(const QHostAddress &address)
{
    std::array<bool, 128> bits{};
    Q_IPV6ADDR bytes{};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        for (int i = 0; i < 4; ++i)
            bytes[12 + i] = quint8(v4 >> (24 - 8 * i));
    } else {
        bytes = address.toIPv6Address();
    }
    for (int i = 0; i < 128; ++i)
        bits[size_t(i)] = (bytes[i / 8] >> (7 - i % 8)) & 1;
    return bits;
}

} // namespace

MmdbWriter::MmdbWriter(QByteArray databaseType)
    : databaseType_(std::move(databaseType))
    , nodes_(1)
{
}

bool MmdbWriter::insert(const QString &network, const QVariantMap &data)
{
    const auto [address, length] = QHostAddress::parseSubnet(network);
    if (address.isNull() || length <= 0)
        return false;
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    const int prefix = v4 ? 96 + length : length;
    const std::array<bool, 128> bits = addressBits(address);
    const quint32 offset = quint32(data_.size());
    data_ += encode(data);
    size_t node = 0;
    for (int depth = 0; depth < prefix; ++depth) {
        Record &record = nodes_[node][bits[size_t(depth)] ? 1 : 0];
        // The last record is overwritten whatever it held: the same network again gets the new
        // data, and a wider network replaces narrower ones inserted before it.
        if (depth == prefix - 1) {
            record = {Record::Data, offset};
            return true;
        }
        if (record.kind == Record::Data)
            return false; // inside a network already there
        if (record.kind == Record::Empty) {
            // The current size is the index the new node will get, so it is read before
            // emplace_back().
            record = {Record::Node, quint32(nodes_.size())};
            nodes_.emplace_back();
        }
        // Looked up again because emplace_back() may have moved the nodes and left record
        // dangling.
        node = nodes_[node][bits[size_t(depth)] ? 1 : 0].value;
    }
    return false;
}

QByteArray MmdbWriter::build() const
{
    const auto nodeCount = quint32(nodes_.size());
    QByteArray out;
    auto put24 = [&out](quint32 value) {
        out += char((value >> 16) & 0xff);
        out += char((value >> 8) & 0xff);
        out += char(value & 0xff);
    };
    for (const Node &node : nodes_) {
        for (const Record &record : node) {
            switch (record.kind) {
            case Record::Empty:
                put24(nodeCount);
                break;
            case Record::Node:
                put24(record.value);
                break;
            case Record::Data:
                // A data pointer counts past the nodes and the 16-byte gap: with 120 nodes, offset
                // 0 is stored as 136. A record equal to the node count means nothing was found.
                // Values must fit 24 bits, as put24() drops the rest.
                put24(nodeCount + 16 + record.value);
                break;
            }
        }
    }
    out += QByteArray(16, '\0');
    out += data_;
    out += QByteArray("\xAB\xCD\xEF"
                      "MaxMind.com");
    QVariantMap metadata;
    metadata.insert(QStringLiteral("node_count"), nodeCount);
    metadata.insert(QStringLiteral("database_type"), QString::fromLatin1(databaseType_));
    metadata.insert(QStringLiteral("languages"), QVariantList{QStringLiteral("en")});
    metadata.insert(QStringLiteral("build_epoch"), qulonglong(QDateTime::currentSecsSinceEpoch()));
    metadata.insert(QStringLiteral("description"),
                    QVariantMap{{QStringLiteral("en"), QStringLiteral("Vandrel test database")}});
    // Members are gathered first because the map's size goes before them: 5 from metadata and the
    // 4 below make 9. record_size has to agree with put24().
    QByteArray members;
    int count = 0;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it, ++count)
        members += encode(it.key()) + encode(it.value());
    // The uint16 fields, which encode() would write as uint32.
    for (const auto &[key, value] : {std::pair{"record_size", 24},
                                     {"ip_version", 6},
                                     {"binary_format_major_version", 2},
                                     {"binary_format_minor_version", 0}}) {
        members += encode(QString::fromLatin1(key)) + unsignedField(Uint16, quint64(value));
        ++count;
    }
    out += control(Map, quint32(count)) + members;
    return out;
}

bool MmdbWriter::write(const QString &fileName) const
{
    QFile file(fileName);
    const QByteArray bytes = build();
    // flush() brings out write errors that buffering would otherwise hide until the file closes.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

QVariantMap MmdbWriter::countryData(const QString &isoCode, const QString &englishName)
{
    const QVariantMap country{{QStringLiteral("iso_code"), isoCode},
                              {QStringLiteral("names"), QVariantMap{{QStringLiteral("en"), englishName}}}};
    return {{QStringLiteral("country"), country}, {QStringLiteral("registered_country"), country}};
}

QVariantMap MmdbWriter::asnData(quint32 number, const QString &organisation)
{
    return {{QStringLiteral("autonomous_system_number"), number},
            {QStringLiteral("autonomous_system_organization"), organisation}};
}
