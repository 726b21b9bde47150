#include "history/historyrecorder.h"

#include "history/historyerror.h"

namespace vandrel::history {

HistoryRecorder::HistoryRecorder(HistoryDatabase &db, std::chrono::milliseconds delay, QObject *parent)
    : QObject(parent)
    , db_(db)
{
    timer_.setSingleShot(true);
    timer_.setInterval(delay);
    connect(&timer_, &QTimer::timeout, this, &HistoryRecorder::flush);
    pending_.reserve(BatchSize);
}

void HistoryRecorder::add(ProbeRecord probe)
{
    if (!error_.isEmpty())
        return;
    pending_.push_back(std::move(probe));
    if (pending_.size() >= BatchSize)
        flush();
    else if (!timer_.isActive())
        timer_.start();
}

bool HistoryRecorder::flush()
{
    timer_.stop();
    if (!error_.isEmpty())
        return false;
    try {
        db_.record(pending_);
    } catch (const HistoryError &e) {
        error_ = e.message();
        pending_.clear();
        Q_EMIT failed(error_);
        return false;
    }
    recorded_ += qint64(pending_.size());
    pending_.clear();
    return true;
}

} // namespace vandrel::history
