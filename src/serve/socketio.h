#pragma once

#include "judge/listenaddress.h"

#include <QByteArray>
#include <QString>

namespace vandrel::serve {

// The few socket calls the server makes itself, on non-blocking descriptors.
// POSIX in socketio_posix.cpp.

// A listening socket on `address`, non-blocking; -1 with `error` set when it
// cannot be had. Worker processes all inherit the one socket (no
// SO_REUSEPORT: no other socket can join it on the port).
int listenOn(const ListenAddress &address, QString *error);
// The port a socket is bound to.
quint16 boundPort(int descriptor);
// A waiting connection, non-blocking, with the caller's numeric address;
// -1 when none waits (or accepting failed: too many open files).
int acceptOne(int listener, QByteArray *peer);

// Bytes read (> 0), 0 at the end of the stream, WouldBlock, or Failed.
inline constexpr qint64 WouldBlock = -1;
inline constexpr qint64 Failed = -2;
qint64 readSome(int descriptor, char *data, qint64 size);
// Bytes written (>= 0, 0 when nothing fits), or Failed. `more`: more (or
// the end of the stream) follows at once, so the system may hold the bytes
// back for it (MSG_MORE).
qint64 writeSome(int descriptor, const char *data, qint64 size, bool more = false);
void closeDescriptor(int descriptor);
// The processor cores this process may run on (at least 1).
int availableCores();
// Ends the sending direction: the peer reads the end of the stream.
void shutdownSending(int descriptor);

} // namespace vandrel::serve
