#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// How a run of the built vandrel-check ended.
struct CheckOutcome
{
    bool finished = false; // false when it did not end in time, or did not start
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // The lines of standard error, without their line breaks.
    QList<QByteArray> errorLines() const;
    // For failing comparisons: what the program said.
    QByteArray describe() const;
};

// The built vandrel-check, run as a user runs it: a process of its own with
// no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) and the
// test's private settings folder.
class CheckProgram
{
public:
    static QString path();
    static QProcessEnvironment environment();
    // The settings file the program reads: vandrel.ini in the test's settings
    // folder.
    static QString settingsPath();

    // The start of a command line against a loopback test page: no
    // settings, the page's URL and key phrase, and `ownAddress` as --ip
    // (empty: no address of the user's to look for; the loopback page
    // shows none besides its own host's).
    static QStringList judgeArguments(const QString &url, QByteArrayView key, const QString &ownAddress = {});

    // Runs it to its end, with `input` on standard input, while the test's
    // event loop goes on serving the loopback servers.
    static CheckOutcome run(const QStringList &arguments, const QByteArray &input = {},
                            const QProcessEnvironment &environment = CheckProgram::environment());
    // The same, telling `watch` all of standard error so far each time more
    // of it came, so that a test may act on what the program says while it
    // runs.
    static CheckOutcome runWatched(const QStringList &arguments,
                                   const std::function<void(const QByteArray &errorsSoFar)> &watch);

private:
    static CheckOutcome runProcess(const QStringList &arguments, const QByteArray &input,
                                   const QProcessEnvironment &environment,
                                   const std::function<void(const QByteArray &errorsSoFar)> &watch);
};
