#pragma once

namespace vandrel {

class JudgeLog;
class JudgeServer;

// Serves until SIGINT or SIGTERM arrives, and writes the log's outputs when
// they can take more; returns the exit status: 0 after such a signal, 1 when
// waiting for traffic fails.
int serveUntilStopped(JudgeServer &server, JudgeLog &log);

} // namespace vandrel
