#pragma once

#include "core/list/proxyentry.h"

#include <QString>

#include <optional>

// The entry a list row "host TAB port" makes, as the probe hands it to the
// HTTP client; nothing when the row is no entry (parseProxyEntry refuses it).
std::optional<vandrel::ProxyEntry> proxyEntryAt(const QString &host, int port);

// The same for a row the test knows to be sound: an HTTP proxy on loopback.
vandrel::ProxyEntry httpProxyAt(const QString &host, int port);
