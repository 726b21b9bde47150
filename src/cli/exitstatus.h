#pragma once

namespace vandrel::cli {

// How the program ends; SIGINT and SIGTERM add theirs (see StopSignals).
enum ExitStatus {
    Completed = 0,   // the run went through, whatever the proxies did
    FileFailure = 1, // the list could not be read, or the results not written
    UsageFailure = 2 // the command line asks for something that cannot be done
};

} // namespace vandrel::cli
