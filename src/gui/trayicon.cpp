/*
 * Swaps an icon's picture on each timer tick. One setter starts and stops timer and icon together
 * and rewinds to the first frame either way.
 */
#include "gui/trayicon.h"

#include <QSystemTrayIcon>

TTrayIcon::TTrayIcon(QList<QIcon> frames, int frameIntervalMs, QObject *parent)
    : QObject(parent)
    , frames_(std::move(frames))
    , icon_(new QSystemTrayIcon(this))
{
    timer_.setInterval(frameIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TTrayIcon::nextFrame);
    if (!frames_.isEmpty())
        icon_->setIcon(frames_.first());
}

void TTrayIcon::setAnimated(bool animated)
{
    if (animated == animated_)
        return;
    animated_ = animated;
    frame_ = 0;
    if (!frames_.isEmpty())
        icon_->setIcon(frames_.first());
    if (animated_) {
        timer_.start();
        // Only the showing depends on a tray: the timer runs regardless, so the frame number still
        // advances.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            icon_->show();
    } else {
        timer_.stop();
        icon_->hide();
    }
}

bool TTrayIcon::isVisible() const
{
    return icon_->isVisible();
}

void TTrayIcon::nextFrame()
{
    if (frames_.isEmpty())
        return;
    // Three frames go 0, 1, 2, 0; the check above keeps the divisor from being 0.
    frame_ = (frame_ + 1) % int(frames_.size());
    icon_->setIcon(frames_.at(frame_));
}
