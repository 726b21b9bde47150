#include "core/list/proxyentry.h"
#include "core/net/curlproxy.h"
#include "core/net/urlparts.h"

#include <QTest>

#include <curl/curl.h>

using vandrel::ProxyEntryError;
using vandrel::ProxyKind;

Q_DECLARE_METATYPE(ProxyKind)
Q_DECLARE_METATYPE(ProxyEntryError)

// How entries of the list are read and what libcurl is told for them; the
// servers behind them are tried in tst_proxyservers.
class TestProxyEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validEntries_data();
    void validEntries();
    void refusedEntries_data();
    void refusedEntries();
    void plainHostsAsBefore_data();
    void plainHostsAsBefore();
    void kindNames();
    void redaction_data();
    void redaction();
    void curlSettings_data();
    void curlSettings();
};

void TestProxyEntry::validEntries_data()
{
    QTest::addColumn<QByteArray>("hostCell");
    QTest::addColumn<QByteArray>("portCell");
    QTest::addColumn<ProxyKind>("kind");
    QTest::addColumn<bool>("kindWritten");
    QTest::addColumn<bool>("hasUser");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("port");

    const QByteArray none;
    QTest::newRow("plain name") << QByteArray("proxy.example.net") << QByteArray("8080") << ProxyKind::Http << false
                                << false << none << none << QByteArray("proxy.example.net") << false << 8080;
    QTest::newRow("http prefix is the same as none")
        << QByteArray("http://10.0.0.1") << QByteArray("3128") << ProxyKind::Http << true << false << none << none
        << QByteArray("10.0.0.1") << false << 3128;
    QTest::newRow("https") << QByteArray("https://px.lan") << QByteArray("443") << ProxyKind::Https << true << false
                           << none << none << QByteArray("px.lan") << false << 443;
    QTest::newRow("socks4") << QByteArray("socks4://10.0.0.1") << QByteArray("1080") << ProxyKind::Socks4 << true
                            << false << none << none << QByteArray("10.0.0.1") << false << 1080;
    QTest::newRow("socks4a") << QByteArray("socks4a://px.lan") << QByteArray("1080") << ProxyKind::Socks4a << true
                             << false << none << none << QByteArray("px.lan") << false << 1080;
    QTest::newRow("socks5") << QByteArray("socks5://px.lan") << QByteArray("1080") << ProxyKind::Socks5 << true << false
                            << none << none << QByteArray("px.lan") << false << 1080;
    QTest::newRow("socks5h") << QByteArray("socks5h://px.lan") << QByteArray("1080") << ProxyKind::Socks5h << true
                             << false << none << none << QByteArray("px.lan") << false << 1080;
    QTest::newRow("scheme in capitals") << QByteArray("SOCKS5H://px.lan") << QByteArray("1080") << ProxyKind::Socks5h
                                        << true << false << none << none << QByteArray("px.lan") << false << 1080;
    QTest::newRow("credentials without a scheme")
        << QByteArray("alice:s3cret@px.lan") << QByteArray("8080") << ProxyKind::Http << false << true
        << QByteArray("alice") << QByteArray("s3cret") << QByteArray("px.lan") << false << 8080;
    QTest::newRow("credentials, percent-encoded")
        << QByteArray("socks5://al%40ce:p%3Aw%2F%25%20x@px.lan") << QByteArray("1080") << ProxyKind::Socks5 << true
        << true << QByteArray("al@ce") << QByteArray("p:w/% x") << QByteArray("px.lan") << false << 1080;
    QTest::newRow("colon in the password needs no encoding")
        << QByteArray("https://u:a:b@px.lan") << QByteArray("443") << ProxyKind::Https << true << true
        << QByteArray("u") << QByteArray("a:b") << QByteArray("px.lan") << false << 443;
    QTest::newRow("sub-delimiters stay as they are")
        << QByteArray("u!$&'()*+,;=-._~:p!$&'()*+,;=-._~@h") << QByteArray("1") << ProxyKind::Http << false << true
        << QByteArray("u!$&'()*+,;=-._~") << QByteArray("p!$&'()*+,;=-._~") << QByteArray("h") << false << 1;
    QTest::newRow("8-bit password") << QByteArray("u:p\xe4ss@h") << QByteArray("1") << ProxyKind::Http << false << true
                                    << QByteArray("u") << QByteArray("p\xe4ss") << QByteArray("h") << false << 1;
    QTest::newRow("user without a password")
        << QByteArray("socks4://someone@10.0.0.1") << QByteArray("1080") << ProxyKind::Socks4 << true << true
        << QByteArray("someone") << none << QByteArray("10.0.0.1") << false << 1080;
    QTest::newRow("empty password") << QByteArray("u:@h") << QByteArray("1") << ProxyKind::Http << false << true
                                    << QByteArray("u") << none << QByteArray("h") << false << 1;
    QTest::newRow("IPv6 bare") << QByteArray("::1") << QByteArray("8080") << ProxyKind::Http << false << false << none
                               << none << QByteArray("::1") << true << 8080;
    QTest::newRow("IPv6 in brackets") << QByteArray("[::1]") << QByteArray("8080") << ProxyKind::Http << false << false
                                      << none << none << QByteArray("::1") << true << 8080;
    QTest::newRow("IPv6 with everything")
        << QByteArray("socks5h://u:p@[2001:db8::7]") << QByteArray("1080") << ProxyKind::Socks5h << true << true
        << QByteArray("u") << QByteArray("p") << QByteArray("2001:db8::7") << true << 1080;
    QTest::newRow("IPv6 bare after credentials")
        << QByteArray("u:p@::1") << QByteArray("1") << ProxyKind::Http << false << true << QByteArray("u")
        << QByteArray("p") << QByteArray("::1") << true << 1;
    QTest::newRow("short IPv4 is written out")
        << QByteArray("socks5://127.1") << QByteArray("1080") << ProxyKind::Socks5 << true << false << none << none
        << QByteArray("127.0.0.1") << false << 1080;
    QTest::newRow("port as the list reads it") << QByteArray("h") << QByteArray(" $50") << ProxyKind::Http << false
                                               << false << none << none << QByteArray("h") << false << 80;
    QTest::newRow("highest port") << QByteArray("h") << QByteArray("65535") << ProxyKind::Http << false << false << none
                                  << none << QByteArray("h") << false << 65535;
}

void TestProxyEntry::validEntries()
{
    QFETCH(QByteArray, hostCell);
    QFETCH(QByteArray, portCell);
    QFETCH(ProxyKind, kind);
    QFETCH(bool, kindWritten);
    QFETCH(bool, hasUser);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, host);
    QFETCH(bool, ipv6);
    QFETCH(int, port);

    const vandrel::ProxyEntryResult result = vandrel::parseProxyEntry(hostCell, portCell);
    QCOMPARE(result.error, ProxyEntryError::None);
    QVERIFY(result.ok());
    QCOMPARE(result.entry.kind, kind);
    QCOMPARE(result.entry.kindWritten, kindWritten);
    QCOMPARE(result.entry.hasUser, hasUser);
    QCOMPARE(result.entry.user, user);
    QCOMPARE(result.entry.password, password);
    QCOMPARE(result.entry.host, host);
    QCOMPARE(result.entry.ipv6, ipv6);
    QCOMPARE(int(result.entry.port), port);
    QCOMPARE(result.entry.hostForCurl(), ipv6 ? '[' + host + ']' : host);
}

void TestProxyEntry::refusedEntries_data()
{
    QTest::addColumn<QByteArray>("hostCell");
    QTest::addColumn<QByteArray>("portCell");
    QTest::addColumn<ProxyEntryError>("error");

    QTest::newRow("unknown scheme") << QByteArray("ftp://h") << QByteArray("21") << ProxyEntryError::UnknownScheme;
    QTest::newRow("socks without a version")
        << QByteArray("socks://h") << QByteArray("1080") << ProxyEntryError::UnknownScheme;
    QTest::newRow("scheme without a host") << QByteArray("socks5://") << QByteArray("1080") << ProxyEntryError::BadHost;
    QTest::newRow("empty host") << QByteArray() << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("port inside the host") << QByteArray("h:81") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("port inside a prefixed host")
        << QByteArray("socks5://h:81") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("path") << QByteArray("http://h/p") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("query") << QByteArray("h?x") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("fragment") << QByteArray("h#x") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("space in the host") << QByteArray("h x") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("a scheme twice") << QByteArray("http://socks5://h") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("nothing after the credentials")
        << QByteArray("u:p@") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("IPv6 with a zone") << QByteArray("[fe80::1%25eth0]") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("IPv6 with a port inside the brackets")
        << QByteArray("[::1]:80") << QByteArray("80") << ProxyEntryError::BadHost;
    QTest::newRow("empty user") << QByteArray(":p@h") << QByteArray("80") << ProxyEntryError::BadCredentials;
    QTest::newRow("raw @ in the password")
        << QByteArray("u:p@ss@h") << QByteArray("80") << ProxyEntryError::BadCredentials;
    QTest::newRow("raw / in the password")
        << QByteArray("u:p/q@h") << QByteArray("80") << ProxyEntryError::BadCredentials;
    QTest::newRow("space in the user") << QByteArray("a b:p@h") << QByteArray("80") << ProxyEntryError::BadCredentials;
    QTest::newRow("percent without digits")
        << QByteArray("u:p%@h") << QByteArray("80") << ProxyEntryError::BadCredentials;
    QTest::newRow("percent with one digit")
        << QByteArray("u:p%4@h") << QByteArray("80") << ProxyEntryError::BadCredentials;
    QTest::newRow("percent with no hex") << QByteArray("u:%zz@h") << QByteArray("80")
                                         << ProxyEntryError::BadCredentials;
    // libcurl takes the credentials as C strings: a NUL would cut them short.
    QTest::newRow("encoded NUL") << QByteArray("u:a%00b@h") << QByteArray("80") << ProxyEntryError::BadCredentials;
    QTest::newRow("raw CR in the password")
        << QByteArray("u:a\rb@h") << QByteArray("80") << ProxyEntryError::BadCredentials;
    QTest::newRow("SOCKS4 with a password")
        << QByteArray("socks4://u:p@h") << QByteArray("1080") << ProxyEntryError::PasswordNotSupported;
    QTest::newRow("SOCKS4a with a password")
        << QByteArray("socks4a://u:@h") << QByteArray("1080") << ProxyEntryError::PasswordNotSupported;
    QTest::newRow("SOCKS5 user too long") << QByteArray("socks5://" + QByteArray(256, 'u') + ":p@h")
                                          << QByteArray("1080") << ProxyEntryError::CredentialsTooLong;
    QTest::newRow("SOCKS5 password too long") << QByteArray("socks5h://u:" + QByteArray(256, 'p') + "@h")
                                              << QByteArray("1080") << ProxyEntryError::CredentialsTooLong;
    QTest::newRow("SOCKS4 user id too long") << QByteArray("socks4://" + QByteArray(256, 'u') + "@h")
                                             << QByteArray("1080") << ProxyEntryError::CredentialsTooLong;
    QTest::newRow("port 0") << QByteArray("h") << QByteArray("0") << ProxyEntryError::BadPort;
    QTest::newRow("port too high") << QByteArray("h") << QByteArray("65536") << ProxyEntryError::BadPort;
    QTest::newRow("negative port") << QByteArray("h") << QByteArray("-1") << ProxyEntryError::BadPort;
    QTest::newRow("port not a number") << QByteArray("h") << QByteArray("80a") << ProxyEntryError::BadPort;
    QTest::newRow("empty port") << QByteArray("h") << QByteArray() << ProxyEntryError::BadPort;
}

void TestProxyEntry::refusedEntries()
{
    QFETCH(QByteArray, hostCell);
    QFETCH(QByteArray, portCell);
    QFETCH(ProxyEntryError, error);

    const vandrel::ProxyEntryResult result = vandrel::parseProxyEntry(hostCell, portCell);
    QCOMPARE(result.error, error);
    QVERIFY(!result.ok());
    QVERIFY(!vandrel::proxyEntryErrorText(error).isEmpty());
}

void TestProxyEntry::plainHostsAsBefore_data()
{
    QTest::addColumn<QByteArray>("host");

    // Hosts of every shape the HTTP client's own check sees, good and bad.
    for (const char *host : {"localhost", "px.lan.", "a_b-c.d", "127.0.0.1", "127.1", "::1", "[::1]", "[1:2:3:x]", "..",
                             "a..b", ".a", "[]", "h p", "h/p", "a@b", "x:1", "http://x", "\xe9t\xe9", "0x7f.1"})
        QTest::newRow(host) << QByteArray(host);
}

void TestProxyEntry::plainHostsAsBefore()
{
    QFETCH(QByteArray, host);

    // An entry without a prefix is taken or refused as it always was.
    const QByteArray before = vandrel::proxyHostForCurl(host);
    const vandrel::ProxyEntryResult result = vandrel::parseProxyEntry(host, "8080");
    if (host.contains('@') || host.startsWith("http://")) {
        QVERIFY(before.isEmpty());
        return; // credentials and a prefix are what is new
    }
    QCOMPARE(result.ok(), !before.isEmpty());
    if (result.ok())
        QCOMPARE(result.entry.hostForCurl(), before);
}

void TestProxyEntry::kindNames()
{
    for (ProxyKind kind : {ProxyKind::Http, ProxyKind::Https, ProxyKind::Socks4, ProxyKind::Socks4a, ProxyKind::Socks5,
                           ProxyKind::Socks5h}) {
        const QByteArrayView name = vandrel::proxyKindName(kind);
        QVERIFY(!name.isEmpty());
        QCOMPARE(vandrel::proxyKindFromName(name), kind);
        QCOMPARE(vandrel::proxyKindFromName(name.toByteArray().toUpper()), kind);
        const vandrel::ProxyEntryResult result = vandrel::parseProxyEntry(name.toByteArray() + "://h", "1");
        QCOMPARE(result.entry.kind, kind);
    }
    QCOMPARE(vandrel::proxyKindFromName("socks"), std::nullopt);
    QCOMPARE(vandrel::proxyKindFromName(""), std::nullopt);
    QCOMPARE(vandrel::proxyKindName(ProxyKind::Socks5h), QByteArrayView("socks5h"));
    // Only where libcurl resolves the test URL's host is the lookup ours.
    QVERIFY(vandrel::looksUpTargetLocally(ProxyKind::Socks4));
    QVERIFY(vandrel::looksUpTargetLocally(ProxyKind::Socks5));
    QVERIFY(!vandrel::looksUpTargetLocally(ProxyKind::Socks4a));
    QVERIFY(!vandrel::looksUpTargetLocally(ProxyKind::Socks5h));
    QVERIFY(!vandrel::looksUpTargetLocally(ProxyKind::Http));
    QVERIFY(!vandrel::looksUpTargetLocally(ProxyKind::Https));
}

void TestProxyEntry::redaction_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("redacted");

    QTest::newRow("no credentials") << QByteArray("socks5://px.lan") << QByteArray("socks5://px.lan");
    QTest::newRow("plain host") << QByteArray("10.0.0.1") << QByteArray("10.0.0.1");
    QTest::newRow("IPv6") << QByteArray("[::1]") << QByteArray("[::1]");
    QTest::newRow("user and password") << QByteArray("socks5://alice:s3cret@px.lan")
                                       << QByteArray("socks5://alice:***@px.lan");
    QTest::newRow("without a scheme") << QByteArray("alice:s3cret@px.lan") << QByteArray("alice:***@px.lan");
    QTest::newRow("empty password") << QByteArray("alice:@px.lan") << QByteArray("alice:***@px.lan");
    QTest::newRow("user id alone") << QByteArray("socks4://someone@px.lan") << QByteArray("socks4://someone@px.lan");
    QTest::newRow("password with a colon") << QByteArray("u:a:b@h") << QByteArray("u:***@h");
    // Entries that are refused must not show their password either.
    QTest::newRow("raw @ in the password") << QByteArray("https://u:p@ss@h") << QByteArray("https://u:***@h");
    QTest::newRow("password that looks like a scheme") << QByteArray("u:a://b@h") << QByteArray("u:***@h");
    QTest::newRow("unknown scheme") << QByteArray("xx://u:p@h") << QByteArray("xx://u:***@h");
    QTest::newRow("loose line with a port")
        << QByteArray("socks5://u:p@[::1]:1080") << QByteArray("socks5://u:***@[::1]:1080");
    QTest::newRow("bare IPv6 after credentials") << QByteArray("u:p@::1") << QByteArray("u:***@::1");
}

void TestProxyEntry::redaction()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, redacted);
    QCOMPARE(vandrel::redactProxyText(text), redacted);
}

void TestProxyEntry::curlSettings_data()
{
    QTest::addColumn<QByteArray>("hostCell");
    QTest::addColumn<long>("proxyType");
    QTest::addColumn<QByteArray>("proxy");
    QTest::addColumn<bool>("hasUser");
    QTest::addColumn<QByteArray>("userName");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<long>("proxyAuth");
    QTest::addColumn<long>("socks5Auth");
    QTest::addColumn<bool>("tls");

    const long basic = long(CURLAUTH_BASIC);
    // Basic, Digest, NTLM, as the proxy offers them; never Negotiate, which
    // would offer the user's own Kerberos login.
    const long anyButNegotiate = long(CURLAUTH_ANY & ~CURLAUTH_NEGOTIATE);
    const QByteArray none;
    QTest::newRow("plain") << QByteArray("px.lan") << long(CURLPROXY_HTTP) << QByteArray("px.lan") << false << none
                           << none << 0L << 0L << false;
    QTest::newRow("http with credentials")
        << QByteArray("http://u:p@px.lan") << long(CURLPROXY_HTTP) << QByteArray("px.lan") << true << QByteArray("u")
        << QByteArray("p") << anyButNegotiate << 0L << false;
    QTest::newRow("https") << QByteArray("https://u:p%40@[::1]") << long(CURLPROXY_HTTPS) << QByteArray("[::1]") << true
                           << QByteArray("u") << QByteArray("p@") << anyButNegotiate << 0L << true;
    QTest::newRow("socks4 user id") << QByteArray("socks4://someone@10.0.0.1") << long(CURLPROXY_SOCKS4)
                                    << QByteArray("10.0.0.1") << true << QByteArray("someone") << none << 0L << 0L
                                    << false;
    QTest::newRow("socks4a") << QByteArray("socks4a://px.lan") << long(CURLPROXY_SOCKS4A) << QByteArray("px.lan")
                             << false << none << none << 0L << 0L << false;
    QTest::newRow("socks5 without credentials: no GSS-API either")
        << QByteArray("socks5://::1") << long(CURLPROXY_SOCKS5) << QByteArray("[::1]") << false << none << none << 0L
        << basic << false;
    QTest::newRow("socks5h with credentials")
        << QByteArray("socks5h://u:p@px.lan") << long(CURLPROXY_SOCKS5_HOSTNAME) << QByteArray("px.lan") << true
        << QByteArray("u") << QByteArray("p") << 0L << basic << false;
}

void TestProxyEntry::curlSettings()
{
    QFETCH(QByteArray, hostCell);
    QFETCH(long, proxyType);
    QFETCH(QByteArray, proxy);
    QFETCH(bool, hasUser);
    QFETCH(QByteArray, userName);
    QFETCH(QByteArray, password);
    QFETCH(long, proxyAuth);
    QFETCH(long, socks5Auth);
    QFETCH(bool, tls);

    const vandrel::ProxyEntryResult result = vandrel::parseProxyEntry(hostCell, "1080");
    QVERIFY(result.ok());
    const vandrel::CurlProxySettings settings = vandrel::curlProxySettings(result.entry);
    QCOMPARE(settings.proxyType, proxyType);
    QCOMPARE(settings.proxy, proxy);
    QCOMPARE(settings.port, 1080L);
    QCOMPARE(settings.hasUser, hasUser);
    QCOMPARE(settings.userName, userName);
    QCOMPARE(settings.password, password);
    QCOMPARE(settings.proxyAuth, proxyAuth);
    QCOMPARE(settings.socks5Auth, socks5Auth);
    QCOMPARE(settings.tls, tls);
    // The host libcurl is given can never be read as a URL of another kind.
    QVERIFY(!settings.proxy.contains("://"));
    QVERIFY(!settings.proxy.contains('@'));

    CURL *easy = curl_easy_init();
    QVERIFY(easy);
    QVERIFY(vandrel::applyCurlProxySettings(easy, settings, "/nonexistent/ca.pem"));
    curl_easy_cleanup(easy);
}

QTEST_GUILESS_MAIN(TestProxyEntry)
#include "tst_proxyentry.moc"
