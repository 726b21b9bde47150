/*
 * Gives routers a default settle() that leaves the result unchanged.
 */
#include "core/check/proberouter.h"

namespace vandrel {

ProbeRouter::~ProbeRouter() = default;

void ProbeRouter::settle(ProbeResult &) { }

} // namespace vandrel
