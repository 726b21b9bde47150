#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QWidget;

// Keeps a window to the screen's pace: it repaints at most once every
// `interval`, however often its contents change. What changed meanwhile is
// painted together with the next repaint. Controls still change at once; only
// the painting waits.
class TRepaintThrottle : public QObject
{
    Q_OBJECT

public:
    TRepaintThrottle(QWidget *window, std::chrono::milliseconds interval);
    // Paints what is waiting.
    ~TRepaintThrottle() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();

    QWidget *window_;
    std::chrono::milliseconds interval_;
    QElapsedTimer sincePaint_;
    QTimer pending_;
};
