/*
 * Shows how far a run has come, as a line redrawn in place on a terminal or as separate plain
 * lines. ProgressReporter keeps the counts given to update(), and its timer calls show(), which
 * gathers them into ProgressFigures and formats them. ProbeDeadlines records when each running
 * probe must end, which feeds the estimate of the time left. start() must come first, since it
 * sets the clock that the rate is measured from.
 */
#include "cli/progressline.h"

#include "cli/duration.h"

#include <algorithm>

namespace vandrel::cli {

namespace {

constexpr int BarWidth = 20;

int percent(const ProgressFigures &f)
{
    // An empty list has a total of 0, which must not be divided by. The cast cuts the fraction
    // off, so 100 appears only when all are finished.
    return f.total > 0 ? int(double(f.finished) / double(f.total) * 100) : 0;
}

double probesPerSecond(const ProgressFigures &f)
{
    const double seconds = double(f.elapsed.count()) / 1000;
    return seconds > 0 ? double(f.finished) / seconds : 0;
}

QString rateText(double rate)
{
    // From 10 up the fraction is dropped, so 12.7 shows as "12"; 3.14 shows as "3.1", and zero as
    // a plain "0".
    return rate >= 10 || rate == 0 ? QString::number(qint64(rate)) : QString::number(rate, 'f', 1);
}

// What is left at the pace so far, but no less than the probes in flight
// may still take: when only they are left, the pace of the quick ones that
// went before says nothing of them. Unknown before the first probe ends.
QString timeLeft(const ProgressFigures &f)
{
    const double rate = probesPerSecond(f);
    if (f.finished >= f.total)
        return clockDuration(std::chrono::milliseconds(0));
    if (rate <= 0)
        return QStringLiteral("--:--");
    if (f.inFlight > 0 && f.total - f.finished <= f.inFlight)
        return clockDuration(f.inFlightLeft);
    // With 50 of 100 finished in 10 seconds the rate is 5 a second, so the pace gives 50 / 5 *
    // 1000 = 10000 ms. A longer inFlightLeft replaces it.
    const std::chrono::milliseconds pace(qint64(double(f.total - f.finished) / rate * 1000));
    return clockDuration(std::max(pace, f.inFlightLeft));
}

QString bar(const ProgressFigures &f)
{
    // Multiplying before dividing keeps the integer result useful: 33 of 100 gives 660 / 100 = 6
    // marks, where 33 / 100 first would give 0.
    const int filled = f.total > 0 ? int(f.finished * BarWidth / f.total) : 0;
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(BarWidth - filled, QLatin1Char('.'))
        + QLatin1Char(']');
}

} // namespace

QString terminalProgressLine(const ProgressFigures &f)
{
    const QString count = QString::number(f.total);
    // The finished count is padded to the width of the total and the percentage to three places,
    // so the line does not shift as the numbers grow.
    return QStringLiteral("%1 %2/%3 %4% working %5 %6/s %7 left")
        .arg(bar(f))
        .arg(QString::number(f.finished).rightJustified(count.size()), count)
        .arg(percent(f), 3)
        .arg(f.working)
        .arg(rateText(probesPerSecond(f)), timeLeft(f));
}

QString plainProgressLine(const ProgressFigures &f)
{
    return QStringLiteral("checked %1 of %2 (%3%), working %4, %5 probes/s, %6 left")
        .arg(f.finished)
        .arg(f.total)
        .arg(percent(f))
        .arg(f.working)
        .arg(rateText(probesPerSecond(f)), timeLeft(f));
}

ProbeDeadlines::ProbeDeadlines(std::chrono::milliseconds timeout)
    : timeout_(timeout)
{
}

void ProbeDeadlines::rowStarted(qsizetype row)
{
    // A row that starts again gets a fresh deadline in place of its old one.
    deadlines_[row] = std::chrono::steady_clock::now() + timeout_;
}

void ProbeDeadlines::resultReady(const ProbeResult &result)
{
    // A superseded result leaves its row's deadline in place; only the result that stands removes
    // it.
    if (!result.superseded)
        deadlines_.erase(result.row);
}

std::chrono::milliseconds ProbeDeadlines::longestLeft() const
{
    std::chrono::steady_clock::time_point latest{};
    for (const auto &[row, deadline] : deadlines_)
        latest = std::max(latest, deadline);
    const auto left = latest - std::chrono::steady_clock::now();
    // Rounded up, so a probe with less than a millisecond to go does not count as 0. With no
    // deadlines, latest is still the clock's epoch and the difference means nothing, hence the
    // check for empty.
    return deadlines_.empty() || left.count() < 0 ? std::chrono::milliseconds(0)
                                                  : std::chrono::ceil<std::chrono::milliseconds>(left);
}

ProgressReporter::ProgressReporter(Style style, std::chrono::milliseconds plainInterval, std::FILE *out,
                                   QObject *parent)
    : QObject(parent)
    , style_(style)
    , out_(out)
{
    timer_.setInterval(style == Style::Terminal ? RedrawInterval : plainInterval);
    connect(&timer_, &QTimer::timeout, this, &ProgressReporter::show);
}

void ProgressReporter::start(qsizetype total)
{
    started_ = std::chrono::steady_clock::now();
    total_ = total;
    finished_ = working_ = 0;
    if (style_ == Style::Off)
        return;
    // A terminal gets its first line at once, while the plain style waits one interval for its
    // own.
    timer_.start();
    if (style_ == Style::Terminal)
        show();
}

void ProgressReporter::update(qsizetype finished, qsizetype working)
{
    finished_ = finished;
    working_ = working;
}

void ProgressReporter::clearLine()
{
    if (style_ != Style::Terminal || shownWidth_ == 0)
        return;
    // Overwrites the shown line with as many spaces and returns to the first column, so that other
    // output can start there. A width of 0 then marks that nothing is shown.
    std::fprintf(out_, "\r%*s\r", int(shownWidth_), "");
    std::fflush(out_);
    shownWidth_ = 0;
}

void ProgressReporter::stop()
{
    // The timer stops first, so no later tick draws the line again after it is cleared.
    timer_.stop();
    clearLine();
}

void ProgressReporter::setNote(const QString &note)
{
    if (note_ == note)
        return;
    note_ = note;
    // A plain run prints a changed note right away; on a terminal the next redraw picks it up.
    if (style_ == Style::Plain && timer_.isActive())
        show();
}

void ProgressReporter::show()
{
    const QString note = note_.isEmpty() ? QString() : QStringLiteral(", ") + note_;
    if (style_ == Style::Plain) {
        std::fprintf(out_, "%s\n", (plainProgressLine(figures()) + note).toUtf8().constData());
        std::fflush(out_);
        return;
    }
    // Redrawn every time: the rate and the time left change even while no
    // probe ends.
    const QString line = terminalProgressLine(figures()) + note;
    // A carriage return does not erase, so a shorter line needs spaces over the old tail: 55
    // characters after 60 take 5.
    const qsizetype pad = shownWidth_ > line.size() ? shownWidth_ - line.size() : 0;
    std::fprintf(out_, "\r%s%*s", line.toUtf8().constData(), int(pad), "");
    std::fflush(out_);
    shownWidth_ = line.size();
}

std::chrono::milliseconds ProgressReporter::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
}

ProgressFigures ProgressReporter::figures() const
{
    ProgressFigures f{finished_, total_, working_, elapsed()};
    // Deadlines are optional; without them the in-flight figures keep their initial values.
    if (deadlines_) {
        f.inFlight = deadlines_->count();
        f.inFlightLeft = deadlines_->longestLeft();
    }
    return f;
}

} // namespace vandrel::cli
