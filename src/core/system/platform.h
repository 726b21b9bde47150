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
// Opens a socket as libcurl does when no one opens it for it.
curl_socket_t openCurlSocket(int family, int type, int protocol);

// Raises the process's soft limit of open files, so that many sockets may be
// open at once: to `wanted`, or to the hard limit when that is lower or when
// `wanted` is negative. True when the limit now allows `wanted` (always, for
// a negative one, and where there is no such limit).
bool raiseOpenFileLimit(qint64 wanted = -1);

// The stop signals, SIGINT and SIGTERM, the self-pipe way: from now on each
// one writes its number as one byte into a pipe, whose read end (non-blocking,
// closed on exec) is returned for a socket notifier or poll() to wait on, so
// that a signal at any moment ends the wait and nothing else is done in the
// handler. With `secondEnds`, a second signal ends the process at once, with
// 128 + its number, for the user who does not want to wait. One watcher at a
// time. -1 when there is no pipe (errno says why) or no such signals
// (Windows, where a console handler does this job).
int watchStopSignals(bool secondEnds);
// The number of a signal waiting in the pipe, 0 when none is.
int takeStopSignal();
// Ends the watch and closes the pipe. With `exitOnSignal`, a signal from now
// on ends the process at once with 128 + its number (not by the signal, which
// a caller would take for a crash); otherwise the default comes back.
void unwatchStopSignals(bool exitOnSignal);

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
