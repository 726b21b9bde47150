// The GeoIP lookups against a database built here in the MaxMind DB format,
// proved right by libmaxminddb's own mmdblookup first.

#include "history/geoip.h"
#include "history/historyerror.h"
#include "mmdbwriter.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace vandrel::history;

class TestGeoIp : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString countryFile_;
    QString asnFile_;

    // What mmdblookup prints for the address and the path of keys: the
    // value's text, such as "DE" or 64500.
    static QByteArray mmdblookup(const QString &file, const QString &address, const QStringList &path)
    {
        QProcess process;
        process.start(QStringLiteral("mmdblookup"),
                      QStringList{QStringLiteral("--file"), file, QStringLiteral("--ip"), address} + path);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return "failed: " + process.readAllStandardError();
        QByteArray out = process.readAllStandardOutput().trimmed();
        // `"DE" <utf8_string>`, `64500 <uint32>`.
        if (const qsizetype type = out.lastIndexOf(" <"); type >= 0)
            out.truncate(type);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        countryFile_ = dir_.filePath(QStringLiteral("country.mmdb"));
        asnFile_ = dir_.filePath(QStringLiteral("asn.mmdb"));
        MmdbWriter country("GeoLite2-Country");
        QVERIFY(country.insert(QStringLiteral("127.0.0.0/8"),
                               MmdbWriter::countryData(QStringLiteral("DE"), QStringLiteral("Germany"))));
        QVERIFY(country.insert(QStringLiteral("::1/128"),
                               MmdbWriter::countryData(QStringLiteral("FR"), QStringLiteral("France"))));
        QVERIFY(country.insert(QStringLiteral("10.20.0.0/16"),
                               MmdbWriter::countryData(QStringLiteral("JP"), QStringLiteral("Japan"))));
        QVERIFY(country.write(countryFile_));
        MmdbWriter asn("GeoLite2-ASN");
        QVERIFY(asn.insert(QStringLiteral("127.0.0.0/24"), MmdbWriter::asnData(64500, QStringLiteral("Loopback Net"))));
        QVERIFY(asn.write(asnFile_));
    }

    // The file is a MaxMind database as libmaxminddb's own tool reads it.
    void mmdblookupReadsIt_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("path"); // keys, split at blanks
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("v4 country") << "country"
                                    << "127.0.0.1"
                                    << "country iso_code" << QByteArray("\"DE\"");
        QTest::newRow("v4 name") << "country"
                                 << "127.9.8.7"
                                 << "country names en" << QByteArray("\"Germany\"");
        QTest::newRow("v6 country") << "country"
                                    << "::1"
                                    << "country iso_code" << QByteArray("\"FR\"");
        QTest::newRow("/16") << "country"
                             << "10.20.255.1"
                             << "country iso_code" << QByteArray("\"JP\"");
        QTest::newRow("asn") << "asn"
                             << "127.0.0.9"
                             << "autonomous_system_number" << QByteArray("64500");
        QTest::newRow("org") << "asn"
                             << "127.0.0.9"
                             << "autonomous_system_organization" << QByteArray("\"Loopback Net\"");
    }
    void mmdblookupReadsIt()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mmdblookup")).isEmpty())
            QSKIP("mmdblookup is not installed (package mmdb-bin; scripts/install-deps installs it)");
        QFETCH(QString, which);
        QFETCH(QString, address);
        QFETCH(QString, path);
        QFETCH(QByteArray, expected);
        QCOMPARE(
            mmdblookup(which == QLatin1String("asn") ? asnFile_ : countryFile_, address, path.split(QLatin1Char(' '))),
            expected);
    }

    void lookup_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("country");
        QTest::addColumn<qint64>("asn"); // -1: none
        QTest::addColumn<QString>("org");
        QTest::newRow("both databases") << QByteArray("127.0.0.1") << "DE" << qint64(64500) << "Loopback Net";
        QTest::newRow("country only") << QByteArray("127.1.0.1") << "DE" << qint64(-1) << "";
        QTest::newRow("v6") << QByteArray("::1") << "FR" << qint64(-1) << "";
        QTest::newRow("in none") << QByteArray("192.0.2.1") << "" << qint64(-1) << "";
        QTest::newRow("v6 in none") << QByteArray("2001:db8::1") << "" << qint64(-1) << "";
        QTest::newRow("no address") << QByteArray() << "" << qint64(-1) << "";
        // A name is never looked up, in any way.
        QTest::newRow("a name") << QByteArray("localhost") << "" << qint64(-1) << "";
        QTest::newRow("not an address") << QByteArray("127.0.0.1:80") << "" << qint64(-1) << "";
    }
    void lookup()
    {
        QFETCH(QByteArray, address);
        QFETCH(QString, country);
        QFETCH(qint64, asn);
        QFETCH(QString, org);
        const GeoIp geoip({countryFile_, asnFile_});
        const GeoFacts facts = geoip.lookup(address);
        QCOMPARE(facts.country, country);
        QCOMPARE(facts.asn.value_or(-1), asn);
        QCOMPARE(facts.org, org);
    }

    // The usual folders may hold the old GeoIP .dat files of another
    // format: only the .mmdb ones are taken, in order of name.
    void findsTheMmdbFilesOnly()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        for (const QString &path :
             {first.filePath(QStringLiteral("GeoIP.dat")), first.filePath(QStringLiteral("b.mmdb")),
              first.filePath(QStringLiteral("a.mmdb")), second.filePath(QStringLiteral("c.mmdb"))}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QDir(first.path()).mkdir(QStringLiteral("d.mmdb"));
        QCOMPARE(GeoIp::findDatabases({first.path(), second.path(), first.filePath(QStringLiteral("missing"))}),
                 (QStringList{first.filePath(QStringLiteral("a.mmdb")), first.filePath(QStringLiteral("b.mmdb")),
                              second.filePath(QStringLiteral("c.mmdb"))}));
    }

    void refusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << "No such file or directory";
        QTest::newRow("no database") << QByteArray("GeoIP legacy data, not this format") << "";
    }
    void refusesWhatItCannotRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = dir_.filePath(QStringLiteral("bad.mmdb"));
        QFile::remove(path);
        if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        try {
            GeoIp geoip({countryFile_, path});
            QFAIL("opened");
        } catch (const HistoryError &e) {
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestGeoIp)
#include "tst_geoip.moc"
