#pragma once

#include "core/check/runoutput.h"
#include "core/settings/savepolicy.h"

#include <chrono>
#include <functional>

namespace vandrel {

class CheckSession;

// The output that writes a run's results back to its list file, as the save
// policy says (CheckSession::save(): where the session's output goes). It
// comes after the TableWriter of the same table, which the saves write.
//
// Its promises: saves are made one at a time, in flush() or at the end,
// never from inside a probe's signal; under EachTest every result is saved by
// the flush that follows it, so a save is never more than one turn of the
// event loop behind, and results that came meanwhile share one save; the
// policy's end save (EndAll, EachTimeAndEnd) is made after a Stop too. A save
// that fails throws OutputError, which ends the run, and none other is tried:
// the results stay in the table for the front end to keep.
class ListFileOutput : public RunOutput
{
public:
    using Clock = std::chrono::steady_clock;

    ListFileOutput(CheckSession &session, SavePolicy policy);

    const SavePolicy &policy() const { return policy_; }
    // For the next run: the one in progress keeps its policy.
    void setPolicy(SavePolicy policy);
    // The clock of the timed saves; tests move it on by hand.
    void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

    void runStarted(qsizetype total) override;
    void resultReady(const ProbeResult &result) override;
    void flush() override;
    void runStopping() override;
    void runFinished(const RunEnd &end) override;

private:
    bool timed() const;
    void save();

    CheckSession &session_;
    SavePolicy policy_;
    SavePolicy next_;
    std::function<Clock::time_point()> now_;
    Clock::time_point lastSave_;
    bool stopped_ = false;
    bool pending_ = false; // a save is due at the next flush
    bool failed_ = false;
};

} // namespace vandrel
