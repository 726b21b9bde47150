#pragma once

#include "core/check/proberouter.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vandrel {

class CheckRun;
class DirectFetch;

struct JudgePageView;

// A test page and the phrase that proves it came back; once it was fetched
// directly, the page it gave, which the proxied ones are graded against, and
// its host's own addresses.
struct JudgePage
{
    QString url;
    QByteArray key;
    std::shared_ptr<const JudgePageView> baseline{};
    QList<QByteArray> judgeAddresses{};
};

struct JudgePoolOptions
{
    // How often each page in use is fetched directly while the run goes on;
    // 0: never, and every failure is the proxy's.
    std::chrono::milliseconds canaryInterval{5000};
    // How long the run waits while every page is down before it gives up.
    std::chrono::milliseconds waitLimit{120000};
    // Tries of a row after the first, for failures that luck may mend.
    int retries = 0;
    // The direct fetches' own limits and certificates, as the run's.
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds timeout{0};
    QString caCertificates;
    // The secret the pages sign with, for the canaries' direct fetches too.
    QByteArray judgeSecret;
};

// The test pages of a run and what is known of their health, as the router
// of its probes. Probes are spread over the pages that are up, in turn. Each
// page is fetched directly every canary interval, at most once in it (the
// canary); a page whose canary fails, or takes far longer than the page's
// baseline, is out of the turn until a canary succeeds again.
//
// A failure a down page could have caused (a time-out, a broken transfer, a
// reply without the key) is held until the page's first canary that started
// after it has spoken: released as the proxy's fault when the page was up
// before and after, tried again through another page, as the page's fault,
// when it was not. Refusals, failed credentials and unusable entries are
// the proxy's at once. Retries (`retries`) go through another page where
// there is one, for time-outs and broken transfers only. While no page is
// up no probe starts; after `waitLimit` gaveUp() says so.
class JudgePool : public QObject, public ProbeRouter
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    // `baselines`: each page's direct time before the run, in the order of
    // `pages`, which are all up.
    JudgePool(QList<JudgePage> pages, QList<std::chrono::milliseconds> baselines, JudgePoolOptions options,
              QObject *parent = nullptr);
    ~JudgePool() override;

    // Routes `run`'s probes from its next start on and starts the canaries.
    void attach(CheckRun &run);

    bool mayStart() const override;
    void route(qsizetype row, int triesBefore, ProbeInput &input) override;
    Disposition dispose(const ProbeResult &result) override;
    void settle(ProbeResult &result) override;

    // Every page is down: the run waits.
    bool waiting() const { return waitingSince_.has_value(); }
    QStringList pageUrls() const;

    // Of the canary that takes a page out: far past its baseline.
    static std::chrono::milliseconds slowLimit(std::chrono::milliseconds baseline);

Q_SIGNALS:
    void pageDown(const QString &url, const QString &reason);
    void pageUp(const QString &url);
    // No page is up (true) or one is again (false).
    void waitingChanged(bool waiting);
    // The wait limit passed with every page down.
    void gaveUp(const QString &message);

private:
    struct Page;
    struct Held
    {
        qsizetype row;
        Clock::time_point failedAt;
        bool retryable;
    };

    void startCanary(size_t index);
    void canaryFinished(size_t index);
    void setUp(size_t index, bool up, const QString &reason);
    void decideHeld(size_t index, Clock::time_point until, bool pageWasUp);
    bool retryLeft(qsizetype row) const;
    void runFinished();
    qsizetype pageOf(const QString &url) const;

    std::vector<std::unique_ptr<Page>> pages_;
    JudgePoolOptions options_;
    CheckRun *run_ = nullptr;
    size_t turn_ = 0; // the page the next probe goes through, if up
    std::unordered_map<qsizetype, size_t> lastPage_;
    std::unordered_map<qsizetype, int> retried_;
    std::optional<Clock::time_point> waitingSince_;
    QTimer waitTimer_;
};

} // namespace vandrel
