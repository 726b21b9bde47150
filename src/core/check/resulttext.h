#pragma once

#include "core/check/proberesult.h"

#include <QString>

#include <chrono>

namespace vandrel {

// What the result of a probe says, in words for people, a line each: what
// happened (the failure, or the reply and its verdict with the verdict's
// level, and the exit address when the page saw another than the one
// connected to), then the kind the proxy was tried as or found to be. `limit` is the
// time the probe was given, named by the time-out failures ("no answer
// within 180 s"). Nothing of the entry itself is in it: no host, no
// credentials.
QString probeResultText(const ProbeResult &result, std::chrono::milliseconds limit);

// A time as those texts name it: whole seconds ("180 s"), or tenths when the
// time is not a whole number of seconds ("1.8 s").
QString secondsText(std::chrono::milliseconds time);

} // namespace vandrel
