#include "core/net/urlparts.h"

#include <QList>

#include <curl/curl.h>

#include <memory>

namespace vandrel {

namespace {

struct UrlDeleter
{
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

QByteArray urlPart(CURLU *url, CURLUPart what)
{
    char *part = nullptr;
    if (curl_url_get(url, what, &part, 0) != CURLUE_OK)
        return {};
    QByteArray text(part);
    curl_free(part);
    return text;
}

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.';
}

bool isIpv6Character(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

bool allOf(QByteArrayView text, bool (*test)(char))
{
    for (char c : text) {
        if (!test(c))
            return false;
    }
    return true;
}

// Four decimal numbers of 0 to 255 without leading zeros, parted by dots.
bool isPlainIpv4(QByteArrayView host)
{
    int parts = 0;
    qsizetype i = 0;
    while (i < host.size()) {
        const qsizetype start = i;
        int value = 0;
        while (i < host.size() && host[i] >= '0' && host[i] <= '9' && i - start < 3)
            value = value * 10 + (host[i++] - '0');
        const qsizetype digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0'))
            return false;
        ++parts;
        if (i == host.size())
            break;
        if (host[i] != '.' || parts == 4)
            return false;
        ++i;
    }
    return parts == 4 && !host.endsWith('.');
}

QByteArray parsedHttpUrlHost(const QByteArray &url)
{
    UrlHandle handle(curl_url());
    // Without CURLU_GUESS_SCHEME a URL without a scheme is refused rather
    // than taken for http.
    if (!handle || url.contains('\0') || curl_url_set(handle.get(), CURLUPART_URL, url.constData(), 0) != CURLUE_OK)
        return {};
    const QByteArray scheme = urlPart(handle.get(), CURLUPART_SCHEME).toLower();
    if (scheme != "http" && scheme != "https")
        return {};
    return urlPart(handle.get(), CURLUPART_HOST);
}

} // namespace

QByteArray httpUrlHost(const QByteArray &url)
{
    // A run asks for the same test URL's host again and again: the last
    // answer of this thread is kept.
    thread_local QByteArray lastUrl;
    thread_local QByteArray lastHost;
    if (!url.isEmpty() && url == lastUrl)
        return lastHost;
    QByteArray host = parsedHttpUrlHost(url);
    lastUrl = url;
    lastHost = host;
    return host;
}

QByteArray proxyHostForCurl(QByteArrayView host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.sliced(1, host.size() - 2);
    if (host.isEmpty())
        return {};
    QByteArray candidate;
    if (allOf(host, isNameCharacter)) {
        // Labels between the dots may not be empty; one dot may end the name.
        const QByteArrayView name = host.endsWith('.') ? host.chopped(1) : host;
        if (name.isEmpty() || name.startsWith('.') || name.contains(".."))
            return {};
        candidate = host.toByteArray();
    } else if (host.contains(':') && allOf(host, isIpv6Character)) {
        candidate = '[' + host.toByteArray() + ']';
    } else {
        return {};
    }
    // An IPv4 address in dotted quads, as most lists give them, is what
    // libcurl would make of it.
    if (isPlainIpv4(host))
        return candidate;
    // libcurl's own parser has the last word on what makes a host (and
    // writes IPv4 addresses such as 127.1 out in full).
    return httpUrlHost("http://" + candidate + '/');
}

bool isNumericHost(QByteArrayView host)
{
    if (host.startsWith('['))
        return true;
    const QList<QByteArray> parts = host.toByteArray().split('.');
    if (parts.size() != 4)
        return false;
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part.size() > 3 || !allOf(part, [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

} // namespace vandrel
