#pragma once

#include "history/historydatabase.h"
#include "history/proberecord.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

namespace vandrel::history {

// Gathers a run's probes and writes them into the history in batches, one
// transaction each, never one a probe: a batch is written when it is full
// and at most `delay` after its first probe, and flush() writes the rest.
// The first write that fails is told by failed(); what comes after it is
// dropped.
class HistoryRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr size_t BatchSize = 2000;
    static constexpr std::chrono::milliseconds DefaultDelay{1000};

    explicit HistoryRecorder(HistoryDatabase &db, std::chrono::milliseconds delay = DefaultDelay,
                             QObject *parent = nullptr);

    void add(ProbeRecord probe);
    // Writes what is gathered; false when this or an earlier write failed.
    bool flush();
    const QString &error() const { return error_; }
    qint64 recorded() const { return recorded_; }

Q_SIGNALS:
    void failed(const QString &reason);

private:
    HistoryDatabase &db_;
    QTimer timer_;
    std::vector<ProbeRecord> pending_;
    QString error_;
    qint64 recorded_ = 0;
};

} // namespace vandrel::history
