#pragma once

#include <QString>
#include <QStringList>

// A program found on PATH and its arguments, to be run to its end as often as
// needed: its output goes to the null device, its errors to ours.
class Command
{
public:
    // Throws std::runtime_error when the program is not on PATH.
    Command(const QString &program, QStringList arguments);

    // Throws std::runtime_error when the program cannot be started or does
    // not exit with 0.
    void run() const;

private:
    [[noreturn]] void fail(const QString &reason) const;

    QString name_;
    QString path_;
    QStringList arguments_;
};
