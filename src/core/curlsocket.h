#pragma once

#include <curl/curl.h>

namespace vandrel {

// The few socket calls the HTTP client makes itself, kept apart because they
// differ between POSIX and Windows.

// Whether the socket's connection to its peer is established (a connect in
// progress, refused or failed gives false). Leaves the socket's pending
// error alone, so libcurl still sees it.
bool curlSocketIsConnected(curl_socket_t socket);

// Closes a socket that libcurl opened; 0 on success.
int closeCurlSocket(curl_socket_t socket);

} // namespace vandrel
