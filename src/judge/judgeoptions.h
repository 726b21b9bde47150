#pragma once

#include "judge/listenaddress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vandrel {

// The judge's command line.
struct JudgeOptions
{
    ListenAddress listen;
    QString listenText;
    QByteArray key;
    bool quiet = false;
    std::chrono::milliseconds headTimeout{10000};
    unsigned perAddress = 64; // connections at once from one address
    // The file holding the secret that signs pages asked for with a nonce;
    // empty for none. The program reads it, never the command line.
    QString secretFile;
    // Set when the program is to end at once: 0 after --help or --version,
    // 2 after a usage error (already reported on standard error).
    std::optional<int> exitStatus;
};

inline constexpr auto defaultListen = "127.0.0.1:8080";
inline constexpr auto defaultKey = "Vandrel judge page";

JudgeOptions parseJudgeOptions(const QStringList &arguments);

} // namespace vandrel
