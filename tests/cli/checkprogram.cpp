#include "checkprogram.h"

#include <QDir>
#include <QSignalSpy>

QList<QByteArray> CheckOutcome::errorLines() const
{
    QList<QByteArray> lines = err.split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray CheckOutcome::describe() const
{
    return "exit " + QByteArray::number(exitCode) + (exitStatus == QProcess::CrashExit ? " (crashed)" : "")
        + (finished ? "" : " (did not finish)") + "\nstderr:\n" + err + "\nstdout:\n" + out.left(2000);
}

QString CheckProgram::path()
{
    return QStringLiteral(VANDREL_CHECK_PROGRAM);
}

QProcessEnvironment CheckProgram::environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name :
         {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")})
        env.remove(name);
    return env;
}

QString CheckProgram::settingsPath()
{
    return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("vandrel.ini"));
}

QStringList CheckProgram::judgeArguments(const QString &url, QByteArrayView key, const QString &ownAddress)
{
    // The canary every 100 ms: a failure is held until the test page's next
    // canary, which at the default would hold the end of every run.
    return {QStringLiteral("--no-settings"),
            QStringLiteral("-u"),
            url,
            QStringLiteral("-k"),
            QString::fromLatin1(key),
            QStringLiteral("--ip"),
            ownAddress,
            QStringLiteral("--canary"),
            QStringLiteral("0.1")};
}

CheckOutcome CheckProgram::run(const QStringList &arguments, const QByteArray &input,
                               const QProcessEnvironment &environment)
{
    return runProcess(arguments, input, environment, {});
}

CheckOutcome CheckProgram::runWatched(const QStringList &arguments,
                                      const std::function<void(const QByteArray &errorsSoFar)> &watch)
{
    return runProcess(arguments, {}, environment(), watch);
}

CheckOutcome CheckProgram::runProcess(const QStringList &arguments, const QByteArray &input,
                                      const QProcessEnvironment &environment,
                                      const std::function<void(const QByteArray &errorsSoFar)> &watch)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QByteArray errors;
    if (watch) {
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
            errors += process.readAllStandardError();
            watch(errors);
        });
    }
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(path(), arguments);
    CheckOutcome outcome;
    if (!process.waitForStarted()) {
        outcome.err = process.errorString().toUtf8();
        return outcome;
    }
    process.write(input);
    process.closeWriteChannel();
    outcome.finished = !finished.isEmpty() || finished.wait(60'000);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    outcome.exitStatus = process.exitStatus();
    outcome.exitCode = process.exitCode();
    outcome.out = process.readAllStandardOutput();
    outcome.err = errors + process.readAllStandardError();
    return outcome;
}
