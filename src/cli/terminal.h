#pragma once

#include <cstdio>

namespace vandrel::cli {

// Whether `stream` goes to a terminal (a console on Windows), not to a file
// or a pipe.
bool isTerminal(std::FILE *stream);

} // namespace vandrel::cli
