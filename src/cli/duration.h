#pragma once

#include <QString>

#include <chrono>

namespace vandrel::cli {

// "0:07", "12:34", "1:02:03": minutes and seconds, with hours when there are.
QString clockDuration(std::chrono::milliseconds duration);

// "0.4 s", "42.0 s", "3 min 20 s", "2 h 5 min": for the end of a run.
QString spokenDuration(std::chrono::milliseconds duration);

} // namespace vandrel::cli
