#pragma once

#include <QObject>

class QWidget;

// Counts the paint events a widget receives, so that a benchmark can tell
// when a change has reached the screen.
class PaintWatcher : public QObject
{
    Q_OBJECT

public:
    explicit PaintWatcher(QWidget *widget);

    int paintCount() const { return paints_; }

    // Handles events until the widget has painted more than `count` times in
    // all, or `timeoutMs` has passed. True when it painted.
    bool waitForPaintsAbove(int count, int timeoutMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int paints_ = 0;
};
