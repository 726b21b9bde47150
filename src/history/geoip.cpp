/*
 * Opens every given database up front and keeps them mapped for the object's lifetime, so lookups
 * open no files. A lookup walks them in the order given and fills only the facts still missing,
 * which makes the order of the file list the order of precedence. Failure to open is an exception,
 * while failure to find is just an empty fact.
 */
#include "history/geoip.h"

#include "history/historyerror.h"

#include <QDir>

#include <maxminddb.h>

#include <cerrno>
#include <cstring>

namespace vandrel::history {

struct GeoIp::Database
{
    MMDB_s mmdb{};
    bool opened = false; // MMDB_close is for opened databases only
    ~Database()
    {
        if (opened)
            MMDB_close(&mmdb);
    }
};

namespace {

// A missing key and a value of another type both give an empty string, which lookup() takes as
// still unknown and tries elsewhere.
QString stringAt(MMDB_entry_s &entry, std::initializer_list<const char *> path)
{
    std::vector<const char *> keys(path);
    // libmaxminddb finds the end of the path by this null.
    keys.push_back(nullptr);
    MMDB_entry_data_s data{};
    if (MMDB_aget_value(&entry, &data, keys.data()) != MMDB_SUCCESS || !data.has_data
        || data.type != MMDB_DATA_TYPE_UTF8_STRING)
        return {};
    // The string points into the database and has no terminating null, so its length must be
    // passed.
    return QString::fromUtf8(data.utf8_string, qsizetype(data.data_size));
}

std::optional<qint64> numberAt(MMDB_entry_s &entry, const char *key)
{
    const char *keys[] = {key, nullptr};
    MMDB_entry_data_s data{};
    if (MMDB_aget_value(&entry, &data, keys) != MMDB_SUCCESS || !data.has_data)
        return std::nullopt;
    // The union member to read depends on the stored type; widths differ between fields and
    // databases.
    switch (data.type) {
    case MMDB_DATA_TYPE_UINT16:
        return qint64(data.uint16);
    case MMDB_DATA_TYPE_UINT32:
        return qint64(data.uint32);
    case MMDB_DATA_TYPE_INT32:
        return qint64(data.int32);
    case MMDB_DATA_TYPE_UINT64:
        return qint64(data.uint64);
    default:
        return std::nullopt;
    }
}

} // namespace

QStringList GeoIp::defaultFolders()
{
    return {QStringLiteral("/usr/share/GeoIP"), QStringLiteral("/var/lib/GeoIP")};
}

QStringList GeoIp::findDatabases(const QStringList &folders)
{
    QStringList files;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        // Names are sorted within a folder, but folders keep their given order.
        for (const QString &name : dir.entryList({QStringLiteral("*.mmdb")}, QDir::Files | QDir::Readable, QDir::Name))
            files += dir.filePath(name);
    }
    return files;
}

GeoIp::GeoIp(const QStringList &files)
    : files_(files)
{
    for (const QString &file : files) {
        auto database = std::make_unique<Database>();
        errno = 0;
        const int status = MMDB_open(QFile::encodeName(file).constData(), MMDB_MODE_MMAP, &database->mmdb);
        // Saved at once, before later calls can overwrite errno.
        const int error = errno;
        if (status != MMDB_SUCCESS) {
            // The system's reason where the file could not be opened or read.
            const bool system = (status == MMDB_FILE_OPEN_ERROR || status == MMDB_IO_ERROR) && error != 0;
            const QString reason =
                system ? QString::fromLocal8Bit(std::strerror(error)) : QString::fromUtf8(MMDB_strerror(status));
            // The destructor does not run when the constructor throws, but the databases_ member
            // is still destroyed, closing those opened before.
            throw HistoryError(QStringLiteral("Can not read the GeoIP database \"%1\": %2").arg(file, reason));
        }
        database->opened = true;
        databases_.push_back(std::move(database));
    }
}

// Defined here because unique_ptr needs the complete Database type to delete it.
GeoIp::~GeoIp() = default;

GeoFacts GeoIp::lookup(QByteArrayView address) const
{
    GeoFacts facts;
    if (address.isEmpty())
        return facts;
    // The text of an address only: a name is never looked up.
    const QByteArray text = address.toByteArray();
    for (const auto &database : databases_) {
        int addressError = 0;
        int dbError = MMDB_SUCCESS;
        MMDB_lookup_result_s result = MMDB_lookup_string(&database->mmdb, text.constData(), &addressError, &dbError);
        // One database's failure, such as an IPv6 address in an IPv4-only file, does not stop the
        // others from being asked.
        if (addressError != 0 || dbError != MMDB_SUCCESS || !result.found_entry)
            continue;
        if (facts.country.isEmpty()) {
            facts.country = stringAt(result.entry, {"country", "iso_code"});
            // The fallback is tried before the next database, so a registered country here beats a
            // located one there.
            if (facts.country.isEmpty())
                facts.country = stringAt(result.entry, {"registered_country", "iso_code"});
        }
        if (!facts.asn)
            facts.asn = numberAt(result.entry, "autonomous_system_number");
        if (facts.org.isEmpty())
            facts.org = stringAt(result.entry, {"autonomous_system_organization"});
    }
    return facts;
}

} // namespace vandrel::history
