/*
 * Holds probes in memory until the caller hands them on: it starts no timer, so the caller polls
 * due() and settleDue() and ends with finish(), which sends the rest.
 */
#include "history/historyrecorder.h"

namespace vandrel::history {

HistoryRecorder::HistoryRecorder(HistoryDatabase &db, std::chrono::milliseconds delay)
    : db_(db)
    , delay_(delay)
{
    pending_.reserve(BatchSize);
}

void HistoryRecorder::add(ProbeRecord probe)
{
    if (pending_.empty())
        oldest_.start();
    pending_.push_back(std::move(probe));
}

bool HistoryRecorder::due() const
{
    return pending_.size() >= BatchSize || (!pending_.empty() && oldest_.elapsed() >= delay_.count());
}

bool HistoryRecorder::settleDue() const
{
    return db_.unsettled() && sent_.elapsed() >= delay_.count();
}

void HistoryRecorder::settle()
{
    db_.settle();
}

void HistoryRecorder::write()
{
    // The probes go, stored or not; the vector's room stays for the next.
    struct Clear
    {
        std::vector<ProbeRecord> &probes;
        ~Clear() { probes.clear(); }
    } clear{pending_};
    db_.send(pending_);
    sent_.start();
    // Read before `clear` empties the vector on return; a send() that throws skips the count.
    recorded_ += qint64(pending_.size());
}

void HistoryRecorder::finish()
{
    write();
    db_.settle();
}

} // namespace vandrel::history
