#pragma once

#include "core/probe.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vandrel {

class ProxyTable;

// When a run writes the table back to the list file.
enum class SavePolicy {
    None,     // no choice made: timed saves only
    EachTest, // after every probe but the one a Stop cut short
    EndAll,   // once, when the run is over
    EachTime, // after a probe, once more minutes than the interval have passed
};

struct RunSettings
{
    ProbeInput probe;
    SavePolicy policy = SavePolicy::EachTest;
    int intervalMinutes = 60;
};

// One pass over every row of a proxy table, one probe at a time, in order.
// The run is driven by the event loop: start() returns at once, the probes
// follow one another on their own signals, and finished() tells the end.
class CheckRun : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    // Writes the table to the list file; throws ListFileError when it cannot.
    using Saver = std::function<void()>;

    CheckRun(ProxyTable &table, Saver saver, QObject *parent = nullptr);
    ~CheckRun() override;

    void setTickInterval(std::chrono::milliseconds interval) { tickInterval_ = interval; }
    // The clock of the timed saves; tests move it on by hand.
    void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

    bool isRunning() const { return running_; }
    // The table row under test, or -1 between probes.
    qsizetype currentRow() const { return probe_ ? probe_->row() : -1; }
    qsizetype total() const { return total_; }
    bool stopRequested() const { return stopped_; }
    // Why the last run ended early on a failed save; empty when it did not.
    QString saveError() const { return saveError_; }

    // Starts a run over the rows the table has now. Does nothing while a run
    // is in progress.
    void start(const RunSettings &settings);
    // Ends the run: the probe in progress is aborted and no other starts.
    void stop();

Q_SIGNALS:
    void rowStarted(qsizetype row);
    void cellChanged(qsizetype row, int column);
    // The HTTP client's doings during a probe; empty between probes.
    void statusChanged(const QString &text);
    // "Checked h of N it is P%", after every probe.
    void progressChanged(const QString &text);
    void finished();

private:
    void nextProbe();
    void probeFinished();
    bool save();
    void finish();

    ProxyTable &table_;
    Saver saver_;
    std::function<Clock::time_point()> now_;
    std::chrono::milliseconds tickInterval_ = Probe::DefaultTickInterval;

    RunSettings settings_;
    bool running_ = false;
    bool stopped_ = false;
    qsizetype total_ = 0;
    qsizetype next_ = 0; // the row to probe next
    Clock::time_point lastSave_;
    QString saveError_;
    std::unique_ptr<Probe> probe_;
};

} // namespace vandrel
