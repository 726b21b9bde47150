#pragma once

namespace vandrel {

class JudgeLog;
class JudgeServer;

// Raises this process's limit on open descriptors so that the judge can hold
// all the connections it allows; false when the system does not let it.
bool raiseOpenFileLimit(unsigned wanted);

// Serves until SIGINT or SIGTERM arrives, and writes the log's outputs when
// they can take more; returns the exit status: 0 after such a signal, 1 when
// waiting for traffic fails.
int serveUntilStopped(JudgeServer &server, JudgeLog &log);

} // namespace vandrel
