#include "measuredrun.h"

#include <QFile>
#include <QTemporaryFile>

#include <stdexcept>

MeasuredRun runMeasured(const QString &program, const QStringList &arguments, ProgramErrors errors)
{
    const QString time = QStringLiteral("/usr/bin/time");
    if (!QFile::exists(time))
        throw std::runtime_error("/usr/bin/time (GNU time) is missing");
    QTemporaryFile account;
    if (!account.open())
        throw std::runtime_error("cannot create a temporary file");
    MeasuredRun measured;
    // User and system seconds, and the peak resident set in KiB.
    measured.run = runProgram(
        time,
        QStringList{QStringLiteral("-f"), QStringLiteral("%U %S %M"), QStringLiteral("-o"), account.fileName(), program}
            + arguments,
        errors);
    // The last line: a child killed by a signal gets a line before it.
    const QList<QByteArray> lines = account.readAll().trimmed().split('\n');
    const QList<QByteArray> fields = lines.constLast().split(' ');
    bool userOk = false, systemOk = false, peakOk = false;
    const double user = fields.value(0).toDouble(&userOk);
    const double system = fields.value(1).toDouble(&systemOk);
    const qint64 peakKiB = fields.value(2).toLongLong(&peakOk);
    if (!userOk || !systemOk || !peakOk)
        throw std::runtime_error("cannot read what GNU time told of " + program.toStdString());
    measured.cpuMs = (user + system) * 1000.0;
    measured.peakBytes = peakKiB * 1024;
    return measured;
}
