#pragma once

#include "cli/checkoptions.h"

namespace vandrel::cli {

// --report and --from-history: what the history says of each proxy, or a
// pool of those that pass, checked nothing. Returns the exit status; prints
// its own errors.
int runReport(const CheckOptions &options);

} // namespace vandrel::cli
