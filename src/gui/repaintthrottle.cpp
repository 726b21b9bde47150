#include "gui/repaintthrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

TRepaintThrottle::TRepaintThrottle(QWidget *window, std::chrono::milliseconds interval)
    : window_(window)
    , interval_(interval)
{
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, &TRepaintThrottle::release);
    window_->installEventFilter(this);
}

TRepaintThrottle::~TRepaintThrottle()
{
    window_->removeEventFilter(this);
    if (pending_.isActive())
        release();
}

bool TRepaintThrottle::eventFilter(QObject *watched, QEvent *event)
{
    // Qt asks a window to repaint its changed parts with one update request
    // at a time; until one has been handled it sends no other.
    if (watched != window_ || event->type() != QEvent::UpdateRequest)
        return false;
    const std::chrono::milliseconds since{sincePaint_.isValid() ? sincePaint_.elapsed() : interval_.count()};
    if (since >= interval_) {
        sincePaint_.start();
        return false;
    }
    if (!pending_.isActive())
        pending_.start(interval_ - since);
    return true;
}

void TRepaintThrottle::release()
{
    pending_.stop();
    sincePaint_.invalidate();
    QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
