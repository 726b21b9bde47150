#include "peakmemory.h"

#if defined(Q_OS_WIN)
#  include <windows.h>
// psapi.h needs the types of windows.h.
#  include <psapi.h>
#elif defined(Q_OS_UNIX)
#  include <sys/resource.h>
#endif

#if defined(Q_OS_UNIX)
namespace {

// The peak resident set getrusage() reports for `who`, in bytes.
std::optional<qint64> maxResidentBytes(int who)
{
    rusage usage{};
    if (getrusage(who, &usage) != 0)
        return std::nullopt;
#  if defined(Q_OS_DARWIN)
    return qint64(usage.ru_maxrss); // bytes there
#  else
    return qint64(usage.ru_maxrss) * 1024; // KiB on Linux and the BSDs
#  endif
}

} // namespace
#endif

std::optional<qint64> peakMemoryBytes()
{
#if defined(Q_OS_WIN)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return std::nullopt;
    return qint64(counters.PeakWorkingSetSize);
#elif defined(Q_OS_UNIX)
    return maxResidentBytes(RUSAGE_SELF);
#else
    return std::nullopt;
#endif
}

std::optional<qint64> peakChildMemoryBytes()
{
#if defined(Q_OS_UNIX)
    return maxResidentBytes(RUSAGE_CHILDREN);
#else
    return std::nullopt;
#endif
}
