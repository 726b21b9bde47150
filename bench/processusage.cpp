#include "processusage.h"

#if defined(Q_OS_UNIX)
#  include <sys/resource.h>
#  include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#  include <QFile>
#endif

std::optional<qint64> currentMemoryBytes()
{
#if defined(Q_OS_LINUX)
    // Size and resident pages, in that order.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    bool ok = false;
    const qint64 pages = fields.value(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return pages * qint64(sysconf(_SC_PAGESIZE));
#else
    return std::nullopt;
#endif
}

std::optional<double> cpuTimeMs()
{
#if defined(Q_OS_UNIX)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return std::nullopt;
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#else
    return std::nullopt;
#endif
}
