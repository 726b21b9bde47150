#pragma once

#include "history/historydatabase.h"
#include "history/proberecord.h"

#include <QElapsedTimer>

#include <chrono>
#include <vector>

namespace vandrel::history {

// Gathers a run's probes for the history and writes them in batches, one
// transaction each, never one a probe: a batch is due when it is full or its
// first probe waited `delay`.
class HistoryRecorder
{
public:
    static constexpr size_t BatchSize = 2000;
    static constexpr std::chrono::milliseconds DefaultDelay{1000};

    explicit HistoryRecorder(HistoryDatabase &db, std::chrono::milliseconds delay = DefaultDelay);

    void add(ProbeRecord probe);
    // A batch is due: write().
    bool due() const;
    // The batch sent last waited `delay` (the database has stored it by
    // then): settle() commits it, without waiting for the next batch.
    bool settleDue() const;
    void settle();
    // Sends what is gathered (HistoryDatabase::send: PostgreSQL stores it
    // while the run goes on); throws HistoryError for it or for the batch
    // before, and the probes gathered are dropped then.
    void write();
    // Writes what is gathered and waits until every batch is stored.
    void finish();
    qint64 recorded() const { return recorded_; }

private:
    HistoryDatabase &db_;
    std::chrono::milliseconds delay_;
    QElapsedTimer oldest_;
    QElapsedTimer sent_;
    std::vector<ProbeRecord> pending_;
    qint64 recorded_ = 0;
};

} // namespace vandrel::history
