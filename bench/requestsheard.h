#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

// How many connections into the listening ports `ports` of 127.0.0.1 have
// bytes waiting that nobody read: with listeners that never accept, the
// requests that reached them. Read from the system's socket table
// (/proc/net/tcp); nothing where there is none.
std::optional<qsizetype> requestsHeard(const QList<quint16> &ports);
