#include "curltransfer.h"

#include "core/net/curlproxy.h"

#include <curl/curl.h>

#include <mutex>

namespace {

size_t appendBody(char *data, size_t size, size_t count, void *body)
{
    static_cast<QByteArray *>(body)->append(data, qsizetype(size * count));
    return size * count;
}

int countResolverStart(void *, void *, void *starts)
{
    ++*static_cast<int *>(starts);
    return 0;
}

} // namespace

CurlTransfer::CurlTransfer(const QByteArray &url, const vandrel::ProxyEntry &proxy, const QByteArray &caFile)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    thread_ = std::thread(&CurlTransfer::run, this, url, proxy, caFile);
}

CurlTransfer::~CurlTransfer()
{
    thread_.join();
}

void CurlTransfer::run(QByteArray url, vandrel::ProxyEntry proxy, QByteArray caFile)
{
    CURL *easy = curl_easy_init();
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &outcome_.body);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &countResolverStart);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &outcome_.resolverStarts);
    // A TLS test page is signed by the same kind of test certificate.
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    if (!vandrel::applyCurlProxySettings(easy, vandrel::curlProxySettings(proxy), caFile)) {
        outcome_.errorText = "libcurl refused a proxy setting";
    } else {
        outcome_.code = int(curl_easy_perform(easy));
        curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &outcome_.proxyError);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome_.responseCode);
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &outcome_.connectCode);
        char *ip = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
            outcome_.primaryIp = ip;
        outcome_.errorText = error;
    }
    curl_easy_cleanup(easy);
    done_ = true;
}
