#include "programrun.h"

#include "timing.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <stdexcept>

ProgramRun runProgram(const QString &program, const QStringList &arguments, ProgramErrors errors)
{
    QProcess process;
    if (errors == ProgramErrors::Shown)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        process.setStandardErrorFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    ProgramRun run;
    run.ms = timeMs([&] {
        process.start(program, arguments);
        if (!process.waitForStarted())
            throw std::runtime_error("cannot start " + program.toStdString());
        loop.exec();
    });
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    return run;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}
