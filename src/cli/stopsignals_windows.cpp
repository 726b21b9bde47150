// The stop signals on Windows: Ctrl+C and Ctrl+Break reach a console handler
// on a thread of the system's, which hands them to the event loop.

#include "cli/stopsignals.h"

#include <QMetaObject>

#include <atomic>
#include <cstdlib>

#include <windows.h>

namespace vandrel::cli {

namespace {

std::atomic<StopSignals *> receiver{nullptr};
std::atomic<bool> signalSeen{false};

BOOL WINAPI onConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    const int status = type == CTRL_C_EVENT ? StopSignals::InterruptStatus : StopSignals::TerminateStatus;
    if (signalSeen.exchange(true))
        std::_Exit(status);
    if (StopSignals *target = receiver.load())
        QMetaObject::invokeMethod(
            target, [target, status] { Q_EMIT target->stopRequested(status); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

class StopSignals::Private
{
};

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    signalSeen = false;
    receiver = this;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    receiver = nullptr;
}

} // namespace vandrel::cli
