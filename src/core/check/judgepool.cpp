/*
 * Spreads the tries of a run over several test pages and keeps a page's outage from being counted
 * against the proxies. route() picks a page for each try, and dispose() holds a failure the page
 * may have caused. A timer per page starts a direct fetch, the canary, whose result goes through
 * canaryFinished() to decideHeld(), which releases or reruns the held rows, and then to setUp(),
 * which records the page's state. While no page is up, mayStart() says no, until setUp() resumes
 * the run.
 */
#include "core/check/judgepool.h"

#include "core/check/checkrun.h"
#include "core/check/directfetch.h"

#include <algorithm>

namespace vandrel {

namespace {

// A failure that a test page being down could have caused: through a proxy a
// dead page shows as the proxy's error page, a broken transfer or silence.
bool pageMayBeTheCause(const ProbeResult &result)
{
    // ConnectTimeout is not among these though retryable() has it, so such a failure is never held
    // and can be tried again at once.
    switch (result.failure) {
    case ProbeFailure::None:
        return result.verdict == Verdict::None;
    case ProbeFailure::Timeout:
    case ProbeFailure::ProxyError:
    case ProbeFailure::Transfer:
        return true;
    default:
        return false;
    }
}

// What luck may mend: a time-out, a reset, a broken transfer. A refusal,
// failed credentials or a reply without the key say the same every time.
bool retryable(const ProbeResult &result)
{
    return result.failure == ProbeFailure::Timeout || result.failure == ProbeFailure::ConnectTimeout
        || result.failure == ProbeFailure::Transfer;
}

} // namespace

struct JudgePool::Page
{
    JudgePage page;
    std::chrono::milliseconds baseline{0};
    bool up = true;
    QString reason; // why it is down
    QTimer timer;
    std::unique_ptr<DirectFetch> canary; // while one runs
    Clock::time_point canaryStarted;
    std::vector<Held> held; // in the order they failed
};

JudgePool::JudgePool(QList<JudgePage> pages, QList<std::chrono::milliseconds> baselines, JudgePoolOptions options,
                     QObject *parent)
    : QObject(parent)
    , options_(std::move(options))
{
    for (qsizetype i = 0; i < pages.size(); ++i) {
        auto page = std::make_unique<Page>();
        page->page = pages[i];
        // A list shorter than the pages gives 0 ms here, for which slowLimit() still allows 2 s.
        page->baseline = baselines.value(i);
        page->timer.setInterval(options_.canaryInterval);
        const size_t index = pages_.size();
        // The index stays valid because pages are added only in this constructor.
        connect(&page->timer, &QTimer::timeout, this, [this, index] { startCanary(index); });
        pages_.push_back(std::move(page));
    }
    waitTimer_.setSingleShot(true);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        QStringList down;
        for (const auto &page : pages_)
            down.append(page->page.url + QStringLiteral(" (") + page->reason + QLatin1Char(')'));
        Q_EMIT gaveUp(QStringLiteral("every test page has been down for %1 s: %2")
                          .arg(std::chrono::duration<double>(options_.waitLimit).count())
                          .arg(down.join(QStringLiteral(", "))));
    });
}

JudgePool::~JudgePool() = default;

std::chrono::milliseconds JudgePool::slowLimit(std::chrono::milliseconds baseline)
{
    using namespace std::chrono_literals;
    // The fixed 2 s keep a fast page from being called down over a small delay: 100 ms allows 2100
    // ms, 500 ms allows 5000 ms. The factor takes over above about 222 ms.
    return std::max(baseline * 10, baseline + 2s);
}

QStringList JudgePool::pageUrls() const
{
    QStringList urls;
    for (const auto &page : pages_)
        urls.append(page->page.url);
    return urls;
}

void JudgePool::attach(CheckRun &run)
{
    run_ = &run;
    run.setRouter(this);
    connect(&run, &CheckRun::finished, this, &JudgePool::runFinished);
    // Without canaries nothing would ever decide a held result, so dispose() tests the same
    // interval before it holds one. The first canary comes one interval after this call.
    if (options_.canaryInterval.count() > 0) {
        for (const auto &page : pages_)
            page->timer.start();
    }
}

void JudgePool::runFinished()
{
    for (const auto &page : pages_) {
        page->timer.stop();
        // Deleting the fetch ends it without its finished(), so no canary reports to a run that is
        // over.
        page->canary.reset();
        page->held.clear();
    }
    waitTimer_.stop();
}

qsizetype JudgePool::pageOf(const QString &url) const
{
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i]->page.url == url)
            return qsizetype(i);
    }
    return -1;
}

bool JudgePool::mayStart() const
{
    return std::any_of(pages_.begin(), pages_.end(), [](const auto &page) { return page->up; });
}

void JudgePool::route(qsizetype row, int triesBefore, ProbeInput &input)
{
    if (pages_.empty())
        return;
    // A row tried again goes through another page than the last, if another
    // is up.
    const auto last = lastPage_.find(row);
    // runFinished() leaves lastPage_ as it is, so an entry alone does not prove an earlier try in
    // this run.
    const bool avoid = triesBefore > 0 && last != lastPage_.end();
    size_t chosen = turn_ % pages_.size();
    // The first pass skips the row's last page, the second allows it when no other is up. With
    // pages 0 to 2 up, the turn at 1 and page 1 used last, page 2 is chosen and the next search
    // starts at 0. With none up, the page whose turn it is stays chosen.
    for (int pass = 0; pass < 2; ++pass) {
        bool found = false;
        for (size_t step = 0; step < pages_.size(); ++step) {
            const size_t index = (turn_ + step) % pages_.size();
            if (!pages_[index]->up || (pass == 0 && avoid && index == last->second))
                continue;
            chosen = index;
            found = true;
            break;
        }
        if (found)
            break;
    }
    turn_ = chosen + 1;
    lastPage_[row] = chosen;
    const JudgePage &page = pages_[chosen]->page;
    input.url = page.url;
    input.key = page.key;
    if (page.baseline) {
        input.baseline = page.baseline;
        input.judgeAddresses = page.judgeAddresses;
    }
}

ProbeRouter::Disposition JudgePool::dispose(const ProbeResult &result)
{
    if (result.failure == ProbeFailure::None && result.verdict != Verdict::None)
        return Disposition::Release;
    const qsizetype index = pageOf(result.judge);
    if (options_.canaryInterval.count() > 0 && index >= 0 && pageMayBeTheCause(result)) {
        // The time is compared with the start of a canary later. A retry is not counted yet, as
        // the canary may put the blame on the page.
        pages_[size_t(index)]->held.push_back({result.row, Clock::now(), retryable(result)});
        return Disposition::Hold;
    }
    if (retryable(result) && retryLeft(result.row)) {
        ++retried_[result.row];
        return Disposition::Retry;
    }
    return Disposition::Release;
}

void JudgePool::settle(ProbeResult &result)
{
    // Goes by the page's state at this moment; in every other case the blame stays as it came.
    const qsizetype index = pageOf(result.judge);
    if (index >= 0 && !pages_[size_t(index)]->up && pageMayBeTheCause(result))
        result.blame = FailureBlame::Judge;
}

bool JudgePool::retryLeft(qsizetype row) const
{
    const auto found = retried_.find(row);
    // With 2 retries, counts of 0 and 1 pass and 2 does not. Reruns blamed on the page are not
    // counted.
    return (found == retried_.end() ? 0 : found->second) < options_.retries;
}

void JudgePool::startCanary(size_t index)
{
    Page &page = *pages_[index];
    if (page.canary)
        return; // the one before has not spoken yet
    // findAddress stays false, so the fetch ends after one page and the time taken includes no
    // second one.
    DirectFetchRequest request;
    request.url = page.page.url;
    request.key = page.page.key;
    request.caCertificates = options_.caCertificates;
    request.connectTimeout = options_.connectTimeout;
    request.timeout = options_.timeout;
    request.judgeSecret = options_.judgeSecret;
    page.canary = std::make_unique<DirectFetch>(request);
    page.canaryStarted = Clock::now();
    connect(page.canary.get(), &DirectFetch::finished, this, [this, index] { canaryFinished(index); });
    page.canary->start();
}

void JudgePool::canaryFinished(size_t index)
{
    Page &page = *pages_[index];
    const DirectFetchOutcome outcome = page.canary->outcome();
    // The canary is still emitting the signal that led here, so it is deleted later; letting go of
    // it also allows the next one to start.
    page.canary.release()->deleteLater();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - page.canaryStarted);
    QString reason;
    if (outcome.problem != DirectFetchOutcome::Problem::None)
        reason = outcome.message;
    else if (took > slowLimit(page.baseline))
        reason = QStringLiteral("the direct fetch took %1 ms, against %2 ms before the run")
                     .arg(took.count())
                     .arg(page.baseline.count());
    const bool good = reason.isEmpty();
    // Must come before setUp(), which overwrites page.up. A page that was down and now answers
    // well still gets its older failures rerun, since they fell in the outage.
    decideHeld(index, page.canaryStarted, page.up && good);
    setUp(index, good, reason);
}

// The held failures of a page up to `until` (the start of the canary that
// spoke): the proxy's when the page was up all along, else tried again
// through another page.
void JudgePool::decideHeld(size_t index, Clock::time_point until, bool pageWasUp)
{
    Page &page = *pages_[index];
    // Failures are appended as they come, so the first later one ends the part to decide. For a
    // canary started at 10 s, a failure at 8 s is decided and one at 11 s waits for the next.
    const auto end =
        std::find_if(page.held.begin(), page.held.end(), [until](const Held &held) { return held.failedAt > until; });
    // Taken out before the run is called, so the loop does not depend on a list that dispose() and
    // runFinished() change.
    std::vector<Held> decided(page.held.begin(), end);
    page.held.erase(page.held.begin(), end);
    if (!run_)
        return;
    for (const Held &held : decided) {
        if (!pageWasUp) {
            run_->rerun(held.row, FailureBlame::Judge);
        } else if (held.retryable && retryLeft(held.row)) {
            ++retried_[held.row];
            run_->rerun(held.row);
        } else {
            run_->release(held.row);
        }
    }
}

void JudgePool::setUp(size_t index, bool up, const QString &reason)
{
    Page &page = *pages_[index];
    // Renewed even when the page was down already, so that gaveUp() names the latest reason.
    if (!up)
        page.reason = reason;
    if (page.up == up)
        return;
    page.up = up;
    if (up)
        Q_EMIT pageUp(page.page.url);
    else
        Q_EMIT pageDown(page.page.url, reason);
    // Read after page.up has changed. With two pages, the first going down starts no wait, the
    // second does, and either coming back ends it.
    const bool anyUp = mayStart();
    if (!anyUp && !waitingSince_) {
        waitingSince_ = Clock::now();
        if (options_.waitLimit.count() > 0)
            waitTimer_.start(options_.waitLimit);
        Q_EMIT waitingChanged(true);
    } else if (anyUp && waitingSince_) {
        waitingSince_.reset();
        waitTimer_.stop();
        Q_EMIT waitingChanged(false);
    }
    if (up && run_)
        run_->resume();
}

} // namespace vandrel
