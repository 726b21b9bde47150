#pragma once

#include "core/check/probe.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vandrel {

class CurlMulti;
struct RunOptions;

// Probes run on a thread of their own, for a run that spreads its rows over
// several engines (RunOptions::engines): one event loop, one multi handle and
// the probes the run hands it. The run hands rows over with hand() from its
// own thread: they wait in a queue that the engine's loop empties in one go,
// so a thousand rows handed at once cost one wake-up, not a thousand queued
// calls. abortAll() is called on the engine's thread (by a queued call, which
// comes after the rows handed before it). Each result goes to `deliver`,
// called on the engine's thread, which hands it over to the run's own thread.
// Nothing of the run or its table is touched here: a probe gets its entry's
// text and gives back a ProbeResult, a value.
class ProbeEngine : public QObject
{
    Q_OBJECT

public:
    ProbeEngine(const RunOptions &options, std::chrono::milliseconds tickInterval,
                std::function<void(const ProbeResult &)> deliver);
    ~ProbeEngine() override;

    // From any thread: the row's probe starts on the engine's thread, with
    // the input the run routed this try to (its test page).
    void hand(qsizetype row, QByteArray host, QByteArray port, ProbeInput input);
    // On the engine's thread.
    void start(qsizetype row, const QByteArray &host, const QByteArray &port);
    void start(qsizetype row, const QByteArray &host, const QByteArray &port, const ProbeInput &input);
    void abortAll();

private:
    struct Handed
    {
        qsizetype row;
        QByteArray host;
        QByteArray port;
        ProbeInput input;
    };
    void startHanded();
    void probeFinished(Probe *probe);

    const ProbeInput input_;
    const std::chrono::milliseconds tickInterval_;
    const std::chrono::milliseconds connectTimeout_;
    const std::chrono::milliseconds timeout_;
    const qsizetype maxPageSize_;
    const std::function<void(const ProbeResult &)> deliver_;
    std::shared_ptr<CurlMulti> multi_; // made on the engine's thread, for its loop
    std::map<qsizetype, std::unique_ptr<Probe>> probes_;
    std::mutex handedLock_;
    std::vector<Handed> handed_;   // under handedLock_
    std::vector<Handed> starting_; // the engine thread's, being started
};

} // namespace vandrel
