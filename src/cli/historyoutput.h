#pragma once

#include "core/check/runoutput.h"
#include "history/geoip.h"
#include "history/historydatabase.h"
#include "history/historyrecorder.h"

#include <QString>

namespace vandrel::cli {

// The history as one more output of a run: every finished probe (not the
// aborted ones, not a try a later one replaced) goes into the database, in
// batches; a batch that cannot be written ends the run (OutputError) and
// the other outputs go on as on a failed save.
class HistoryOutput : public RunOutput
{
public:
    // `judge`: the test URL, for results that do not name theirs; `geoip`
    // may be null.
    HistoryOutput(history::HistoryDatabase &db, QString judge, const history::GeoIp *geoip);

    void resultReady(const ProbeResult &result) override;
    void flush() override;
    void runFinished(const RunEnd &end) override;

private:
    // `last`: the run's end, when every batch must be stored.
    void write(bool last = false);

    history::HistoryRecorder recorder_;
    QString judge_;
    const history::GeoIp *geoip_;
};

// A finished probe as the history keeps it, checked at `checkedAt` (ms
// since 1970).
history::ProbeRecord probeRecord(const ProbeResult &result, qint64 checkedAt, const QString &judge,
                                 const history::GeoIp *geoip);

// The address whose country is the exit's: the exit address where the test
// page named one, else the address connected to, which is the exit of most
// proxies.
QByteArrayView geoAddress(const ProbeResult &result);

} // namespace vandrel::cli
