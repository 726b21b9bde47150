#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace vandrel::history {

// What the GeoIP databases say of an address.
struct GeoFacts
{
    QString country; // ISO 3166 code: "DE"
    std::optional<qint64> asn;
    QString org; // the network's organisation
};

// MaxMind-format databases (.mmdb: GeoLite2 or DB-IP, Country, City or
// ASN), read with libmaxminddb. Each fact is taken from the first database
// that has it, so a Country and an ASN database together give all three.
class GeoIp
{
public:
    // The folders looked in when no database is named.
    static QStringList defaultFolders();
    // Every .mmdb file in `folders`, in order of name; other files (the old
    // GeoIP .dat format) are left alone.
    static QStringList findDatabases(const QStringList &folders);

    // Opens the databases; throws HistoryError naming the first that cannot
    // be read.
    explicit GeoIp(const QStringList &files);
    ~GeoIp();
    GeoIp(const GeoIp &) = delete;
    GeoIp &operator=(const GeoIp &) = delete;

    // Nothing for an address that is no address or in no database.
    GeoFacts lookup(QByteArrayView address) const;
    const QStringList &files() const { return files_; }

private:
    struct Database;
    QStringList files_;
    std::vector<std::unique_ptr<Database>> databases_;
};

} // namespace vandrel::history
