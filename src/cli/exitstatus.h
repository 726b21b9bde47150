#pragma once

namespace vandrel::cli {

// How the program ends; SIGINT and SIGTERM add theirs (see StopSignals).
enum ExitStatus {
    Completed = 0,    // the run went through, whatever the proxies did
    FileFailure = 1,  // the list could not be read, or the results not written
    UsageFailure = 2, // the command line asks for something that cannot be done
    // Standard output was closed by its reader (a pipe into `head`): the
    // status a filter ends with by SIGPIPE, 128 + 13, with no message.
    OutputClosed = 141
};

} // namespace vandrel::cli
