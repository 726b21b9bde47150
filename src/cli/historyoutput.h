#pragma once

#include "core/check/runoutput.h"
#include "history/geoip.h"
#include "history/historydatabase.h"
#include "history/historyrecorder.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace vandrel::cli {

// The UTF-8 of the names of an enum's values, made once a value and shared
// by every record that has it.
template <typename Enum>
class NameTexts
{
public:
    template <typename Name>
    const QByteArray &operator()(Enum value, Name name)
    {
        for (const auto &[known, text] : texts_) {
            if (known == value)
                return text;
        }
        return texts_.emplace_back(value, utf8(name(value))).second;
    }

private:
    static QByteArray utf8(QByteArrayView latin1) { return QString::fromLatin1(latin1).toUtf8(); }
    static QByteArray utf8(const QString &text) { return text.toUtf8(); }

    std::vector<std::pair<Enum, QByteArray>> texts_;
};

// The history as one more output of a run: every finished probe (not the
// aborted ones, not a try a later one replaced) goes into the database, in
// batches; a batch that cannot be written ends the run (OutputError) and
// the other outputs go on as on a failed save.
class HistoryOutput : public RunOutput
{
public:
    // `judge`: the test URL, for results that do not name theirs; `geoip`
    // may be null.
    HistoryOutput(history::HistoryDatabase &db, const QString &judge, const history::GeoIp *geoip);

    void resultReady(const ProbeResult &result) override;
    void flush() override;
    void runFinished(const RunEnd &end) override;

    // A finished probe as the history keeps it, checked at `checkedAt` (ms
    // since 1970).
    history::ProbeRecord record(const ProbeResult &result, qint64 checkedAt);

private:
    // `last`: the run's end, when every batch must be stored.
    void write(bool last = false);
    const QByteArray &judgeOf(const ProbeResult &result);

    history::HistoryRecorder recorder_;
    QByteArray judge_;
    QString lastJudge_; // the last test URL a result named, and its UTF-8
    QByteArray lastJudgeText_;
    const history::GeoIp *geoip_;
    NameTexts<ProxyKind> kinds_;
    NameTexts<Verdict> verdicts_;
    NameTexts<AnonymityLevel> levels_;
    NameTexts<ProbeFailure> failures_;
    NameTexts<FailureBlame> blames_;
};

// The address whose country is the exit's: the exit address where the test
// page named one, else the address connected to, which is the exit of most
// proxies.
QByteArrayView geoAddress(const ProbeResult &result);

} // namespace vandrel::cli
