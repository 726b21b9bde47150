#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How a program run to its end went.
struct ProgramRun
{
    double ms = 0; // wall time
    bool crashed = false;
    int exitCode = -1;
    QByteArray out;

    bool completed() const { return !crashed && exitCode == 0; }
};

// Runs a program to its end while this thread's event loop goes on (serving
// the loopback servers the program talks to). Its errors go to ours, or
// nowhere. Throws std::runtime_error when it cannot be started.
enum class ProgramErrors { Shown, Dropped };
ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      ProgramErrors errors = ProgramErrors::Shown);

// Writes `bytes` to the file `path`; throws std::runtime_error when it
// cannot.
void writeFile(const QString &path, const QByteArray &bytes);
// What the file `path` holds; throws std::runtime_error when it cannot be
// read.
QByteArray readFile(const QString &path);
