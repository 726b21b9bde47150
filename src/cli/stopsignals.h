#pragma once

#include <QObject>

#include <memory>

namespace vandrel::cli {

// SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) while it lives: the
// first one is told through stopRequested(), from the event loop, so the run
// can stop as Stop does in the window and save what it has. A second one ends
// the process at once, from the signal handler, with the exit status of that
// signal. One object at a time.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr int InterruptStatus = 130; // 128 + SIGINT
    static constexpr int TerminateStatus = 143; // 128 + SIGTERM

    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override; // gives the signals back their default handling

Q_SIGNALS:
    // The process should stop and then exit with `exitStatus`.
    void stopRequested(int exitStatus);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace vandrel::cli
