#pragma once

#include "core/check/jsonline.h"
#include "core/check/proberesult.h"
#include "core/check/runoutput.h"

#include <functional>

namespace vandrel {

// The JSON line of one finished probe: "host", "port", "ip", "verdict",
// "level", "ticks", "ms", "status", "failure" and "kind", each missing value
// as null. The host is the entry as the results write it back (its kind found
// included), its bytes one character each (as the window shows them), with
// its password, if any, as "***".
JsonLine resultJson(const ProbeResult &result);

// The output that writes one JSON line for every final result, as it comes,
// to a sink (standard output, a socket, a test's buffer).
class JsonLinesOutput : public RunOutput
{
public:
    explicit JsonLinesOutput(std::function<void(const QByteArray &line)> write);
    void resultReady(const ProbeResult &result) override;

private:
    std::function<void(const QByteArray &line)> write_;
};

} // namespace vandrel
