#pragma once

#include "core/list/proxyentry.h"

#include <QByteArray>

namespace vandrel {

// The settings of a libcurl easy handle for one proxy; applyCurlProxySettings
// sets them.
struct CurlProxySettings
{
    long proxyType = 0;   // CURLOPT_PROXYTYPE, a CURLPROXY_* value
    QByteArray proxy;     // CURLOPT_PROXY: the host alone (no scheme, so the type decides), IPv6 in brackets
    long port = 0;        // CURLOPT_PROXYPORT
    QByteArray userName;  // CURLOPT_PROXYUSERNAME when hasUser; the user id for SOCKS4
    QByteArray password;  // CURLOPT_PROXYPASSWORD when hasUser (never for SOCKS4)
    bool hasUser = false; //
    long proxyAuth = 0;   // CURLOPT_PROXYAUTH when not 0: for HTTP(S) proxies with a user, any method but Negotiate
    long socks5Auth = 0;  // CURLOPT_SOCKS5_AUTH when not 0: CURLAUTH_BASIC (never GSS-API) for SOCKS5
    bool tls = false;     // TLS to the proxy: CURLOPT_PROXY_CAINFO and the like apply
};

CurlProxySettings curlProxySettings(const ProxyEntry &entry);

// Sets `settings` on the easy handle `easy` (a CURL *), and an empty
// CURLOPT_NOPROXY so that no host goes around the proxy. `proxyCaFile`, when
// not empty, is the PEM bundle a TLS proxy's certificate must be signed by
// (CURLOPT_PROXY_CAINFO). True when libcurl took every option.
bool applyCurlProxySettings(void *easy, const CurlProxySettings &settings, const QByteArray &proxyCaFile = {});

} // namespace vandrel
