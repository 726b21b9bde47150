#pragma once

namespace vandrel {

class JudgeServer;

// Serves until SIGINT or SIGTERM arrives; returns the exit status: 0 after
// such a signal, 1 when waiting for traffic fails.
int serveUntilStopped(JudgeServer &server);

} // namespace vandrel
