/*
 * Looks the program up on PATH once, at construction, so that each run only starts a child
 * process, waits for it and turns any failure into an exception.
 */
#include "command.h"

#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

Command::Command(const QString &program, QStringList arguments)
    : name_(program)
    , path_(QStandardPaths::findExecutable(program))
    , arguments_(std::move(arguments))
{
    if (path_.isEmpty())
        fail(QStringLiteral("not found on PATH"));
}

void Command::run() const
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(path_, arguments_);
    // Waits without a time limit; false here also covers a program that could not be started.
    if (!process.waitForFinished(-1))
        fail(process.errorString());
    // Checked before the exit code, which means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit)
        fail(QStringLiteral("crashed"));
    if (process.exitCode() != 0)
        fail(QStringLiteral("exited with %1").arg(process.exitCode()));
}

void Command::fail(const QString &reason) const
{
    const QString commandLine = (QStringList{name_} + arguments_).join(u' ');
    throw std::runtime_error((commandLine + QStringLiteral(": ") + reason).toStdString());
}
