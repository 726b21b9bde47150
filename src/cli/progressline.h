#pragma once

#include "core/check/runoutput.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <map>

namespace vandrel::cli {

// How far a run has got.
struct ProgressFigures
{
    qsizetype finished = 0;
    qsizetype total = 0;
    qsizetype working = 0; // probes that gave a verdict
    std::chrono::milliseconds elapsed{0};
    // Probes in flight, and how long until the last of their deadlines: the
    // run cannot end before they end, however fast the others were.
    qsizetype inFlight = 0;
    std::chrono::milliseconds inFlightLeft{0};
};

// The deadline of every probe in flight (its start and the run's time-out),
// as the run tells its outputs.
class ProbeDeadlines : public RunOutput
{
public:
    explicit ProbeDeadlines(std::chrono::milliseconds timeout);
    void rowStarted(qsizetype row) override;
    void resultReady(const ProbeResult &result) override;

    qsizetype count() const { return qsizetype(deadlines_.size()); }
    // Until the latest deadline; 0 when none is in flight.
    std::chrono::milliseconds longestLeft() const;

private:
    std::chrono::milliseconds timeout_;
    std::map<qsizetype, std::chrono::steady_clock::time_point> deadlines_;
};

// The line a terminal shows, redrawn in place:
// "[#######.............]  700/2000  35%  working 42  350/s  0:04 left".
QString terminalProgressLine(const ProgressFigures &figures);
// The line a log gets now and then:
// "checked 700 of 2000 (35%), working 42, 350 probes/s, 0:04 left".
QString plainProgressLine(const ProgressFigures &figures);

// Progress on standard error while a run goes on. On a terminal one line is
// redrawn at most ten times a second; elsewhere a plain line is printed every
// interval, or nothing at all.
class ProgressReporter : public QObject
{
    Q_OBJECT

public:
    enum class Style { Off, Terminal, Plain };
    static constexpr std::chrono::milliseconds RedrawInterval{100};
    static constexpr std::chrono::milliseconds DefaultPlainInterval{5000};

    ProgressReporter(Style style, std::chrono::milliseconds plainInterval, std::FILE *out, QObject *parent = nullptr);

    // The run starts now.
    void start(qsizetype total);
    void update(qsizetype finished, qsizetype working);
    // Takes the terminal's line away, so that a message or the summary may
    // be printed; the next redraw brings it back.
    void clearLine();
    // No more progress: the line goes, and the timer stops.
    void stop();
    // Since start().
    std::chrono::milliseconds elapsed() const;
    // Why the run does not go on, shown after the figures until it is
    // cleared (empty); printed at once in the plain style.
    void setNote(const QString &note);
    // The probes in flight, counted in the time left; must outlive this.
    void watch(const ProbeDeadlines *deadlines) { deadlines_ = deadlines; }

private:
    void show();
    ProgressFigures figures() const;

    Style style_;
    std::FILE *out_;
    QTimer timer_;
    std::chrono::steady_clock::time_point started_;
    qsizetype finished_ = 0;
    qsizetype total_ = 0;
    qsizetype working_ = 0;
    qsizetype shownWidth_ = 0; // characters of the line on the terminal now
    QString note_;
    const ProbeDeadlines *deadlines_ = nullptr;
};

} // namespace vandrel::cli
