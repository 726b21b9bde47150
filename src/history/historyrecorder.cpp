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
    std::vector<ProbeRecord> batch;
    batch.swap(pending_);
    pending_.reserve(BatchSize);
    db_.send(batch);
    sent_.start();
    recorded_ += qint64(batch.size());
}

void HistoryRecorder::finish()
{
    write();
    db_.settle();
}

} // namespace vandrel::history
