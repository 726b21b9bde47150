#include "core/net/curlproxy.h"

#include <curl/curl.h>

namespace vandrel {

namespace {

bool isSocks(ProxyKind kind)
{
    return kind != ProxyKind::Http && kind != ProxyKind::Https;
}

bool isSocks4(ProxyKind kind)
{
    return kind == ProxyKind::Socks4 || kind == ProxyKind::Socks4a;
}

} // namespace

CurlProxySettings curlProxySettings(const ProxyEntry &entry)
{
    CurlProxySettings settings;
    switch (entry.kind) {
    case ProxyKind::Http:
        settings.proxyType = CURLPROXY_HTTP;
        break;
    case ProxyKind::Https:
        settings.proxyType = CURLPROXY_HTTPS;
        settings.tls = true;
        break;
    case ProxyKind::Socks4:
        settings.proxyType = CURLPROXY_SOCKS4;
        break;
    case ProxyKind::Socks4a:
        settings.proxyType = CURLPROXY_SOCKS4A;
        break;
    case ProxyKind::Socks5:
        settings.proxyType = CURLPROXY_SOCKS5;
        break;
    case ProxyKind::Socks5h:
        settings.proxyType = CURLPROXY_SOCKS5_HOSTNAME;
        break;
    }
    settings.proxy = entry.hostForCurl();
    settings.port = entry.port;
    settings.hasUser = entry.hasUser;
    if (entry.hasUser) {
        settings.userName = entry.user;
        if (!isSocks4(entry.kind))
            settings.password = entry.password;
    }
    // Whatever the proxy offers of Basic, Digest and NTLM (libcurl asks it
    // first), but never Negotiate: that would hand a proxy from a list a
    // Kerberos ticket for the user's own login rather than the entry's
    // credentials.
    if (!isSocks(entry.kind) && entry.hasUser)
        settings.proxyAuth = long(CURLAUTH_ANY & ~CURLAUTH_NEGOTIATE);
    if (entry.kind == ProxyKind::Socks5 || entry.kind == ProxyKind::Socks5h)
        settings.socks5Auth = long(CURLAUTH_BASIC);
    return settings;
}

bool applyCurlProxySettings(void *easy, const CurlProxySettings &settings, const QByteArray &proxyCaFile)
{
    bool ok = curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy.constData()) == CURLE_OK;
    ok = curl_easy_setopt(easy, CURLOPT_PROXYTYPE, settings.proxyType) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_PROXYPORT, settings.port) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_NOPROXY, "") == CURLE_OK && ok;
    if (settings.hasUser) {
        ok = curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, settings.userName.constData()) == CURLE_OK && ok;
        ok = curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, settings.password.constData()) == CURLE_OK && ok;
    }
    if (settings.proxyAuth != 0)
        ok = curl_easy_setopt(easy, CURLOPT_PROXYAUTH, settings.proxyAuth) == CURLE_OK && ok;
    if (settings.socks5Auth != 0)
        ok = curl_easy_setopt(easy, CURLOPT_SOCKS5_AUTH, settings.socks5Auth) == CURLE_OK && ok;
    if (settings.tls && !proxyCaFile.isEmpty())
        ok = curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, proxyCaFile.constData()) == CURLE_OK && ok;
    return ok;
}

} // namespace vandrel
