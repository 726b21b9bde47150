#pragma once

#include "core/check/probe.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vandrel {

class CurlMulti;
struct RunOptions;

// Probes run on a thread of their own, for a run that spreads its rows over
// several engines (RunOptions::engines): one event loop, one multi handle and
// the probes the run hands it. The run calls start() and abortAll() on the
// engine's thread (by queued calls); the results go to `deliver`, called on
// the engine's thread, which hands them over to the run's own thread: all
// that ended in one turn of the engine's loop at once, in the order they
// ended, so that the threads wake each other once a batch. Nothing
// of the run or its table is touched here: a probe gets its entry's text and
// gives back a ProbeResult, a value.
class ProbeEngine : public QObject
{
    Q_OBJECT

public:
    using Deliver = std::function<void(std::vector<ProbeResult> results)>;
    ProbeEngine(const RunOptions &options, std::chrono::milliseconds tickInterval, Deliver deliver);
    ~ProbeEngine() override;

    // On the engine's thread.
    void start(qsizetype row, const QByteArray &host, const QByteArray &port);
    // ... with the input the run routed this try to (its test page).
    void start(qsizetype row, const QByteArray &host, const QByteArray &port, const ProbeInput &input);
    // What the run hands over in one go: each as start().
    struct Start
    {
        qsizetype row;
        QByteArray host;
        QByteArray port;
        ProbeInput input;
    };
    void startAll(const std::vector<Start> &starts);
    void abortAll();

private:
    void probeFinished(Probe *probe);
    void flush();

    const ProbeInput input_;
    const std::chrono::milliseconds tickInterval_;
    const std::chrono::milliseconds connectTimeout_;
    const std::chrono::milliseconds timeout_;
    const qsizetype maxPageSize_;
    const Deliver deliver_;
    std::shared_ptr<CurlMulti> multi_; // made on the engine's thread, for its loop
    std::map<qsizetype, std::unique_ptr<Probe>> probes_;
    std::vector<std::unique_ptr<Probe>> spent_; // ended, idle from the next flush() on
    std::vector<std::unique_ptr<Probe>> idle_;  // for the next entries to start
    std::vector<ProbeResult> results_;          // for the next flush()
    bool flushPosted_ = false;
};

} // namespace vandrel
