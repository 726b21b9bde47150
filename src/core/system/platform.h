#pragma once

#include <curl/curl.h>

#include <QtGlobal>

namespace vandrel {

// The few calls into the operating system the core makes itself, kept apart
// because they differ between POSIX and Windows.

// Whether the socket's connection to its peer is established (a connect in
// progress, refused or failed gives false). Leaves the socket's pending
// error alone, so libcurl still sees it.
bool curlSocketIsConnected(curl_socket_t socket);

// Closes a socket that libcurl opened; 0 on success.
int closeCurlSocket(curl_socket_t socket);

// Raises the process's soft limit of open files to its hard limit, so that
// many probes may run at once. Does nothing where there is no such limit.
void raiseOpenFileLimit();

// How many more files (sockets included) the process may open now, about:
// the soft limit less what is open. -1 when there is no such limit.
qint64 openFilesLeft();

// Makes writes fail with their reason instead of ending the process by a
// signal: past the file-size limit (RLIMIT_FSIZE) with EFBIG, "File too
// large", not SIGXFSZ, so that a save fails as any other save fails; into a
// pipe whose reader is gone with EPIPE, not SIGPIPE, so that the program can
// save what it still can before it ends. Does nothing where there are no
// such signals.
void ignoreWriteSignals();

} // namespace vandrel
