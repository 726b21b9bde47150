/*
 * Notes during a run that a save is due and writes it later. resultReady() only sets pending_;
 * flush() clears the flag and saves, while runFinished() drops it and makes the end save if the
 * policy has one. runStarted() has to come first, since it takes up the policy set for the next
 * run and resets the flags and the start of the save interval.
 */
#include "core/check/listfileoutput.h"

#include "core/list/checksession.h"
#include "core/list/listfile.h"

namespace vandrel {

ListFileOutput::ListFileOutput(CheckSession &session, SavePolicy policy)
    : session_(session)
    , policy_(policy)
    , next_(policy)
    , now_([] { return Clock::now(); })
{
}

bool ListFileOutput::timed() const
{
    switch (policy_.when) {
    case SavePolicy::When::TimedSavesOnly:
    case SavePolicy::When::EachTime:
    case SavePolicy::When::EachTimeAndEnd:
        return true;
    case SavePolicy::When::EachTest:
    case SavePolicy::When::EndAll:
    case SavePolicy::When::Never:
        break;
    }
    return false;
}

void ListFileOutput::setPolicy(SavePolicy policy)
{
    next_ = policy;
}

void ListFileOutput::runStarted(qsizetype)
{
    policy_ = next_;
    lastSave_ = now_();
    stopped_ = false;
    pending_ = false;
    failed_ = false;
}

void ListFileOutput::resultReady(const ProbeResult &result)
{
    // The probes a Stop cut short are not saved for themselves.
    if (stopped_ || failed_ || result.superseded)
        return;
    if (policy_.when == SavePolicy::When::EachTest) {
        pending_ = true;
    } else if (timed() && now_() - lastSave_ > std::chrono::minutes(policy_.minutes)) {
        // The interval restarts when a save falls due, not when it is written. No timer runs here,
        // so a due save waits for the next result: with 5 minutes, one at exactly 5:00 sets
        // nothing, a later one does.
        lastSave_ = now_();
        pending_ = true;
    }
}

void ListFileOutput::flush()
{
    if (!pending_ || failed_)
        return;
    pending_ = false;
    save();
}

void ListFileOutput::runStopping()
{
    stopped_ = true;
}

void ListFileOutput::runFinished(const RunEnd &)
{
    pending_ = false;
    if (failed_)
        return;
    if (policy_.when == SavePolicy::When::EndAll || policy_.when == SavePolicy::When::EachTimeAndEnd)
        save();
}

void ListFileOutput::save()
{
    try {
        session_.save();
    } catch (const ListFileError &error) {
        // Set before the throw, so that a later flush() or runFinished() returns without trying
        // again.
        failed_ = true;
        throw OutputError(error.message());
    }
}

} // namespace vandrel
