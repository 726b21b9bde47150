#include "paintwatcher.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QWidget>

PaintWatcher::PaintWatcher(QWidget *widget)
    : QObject(widget)
{
    widget->installEventFilter(this);
}

bool PaintWatcher::waitForPaintsAbove(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (paints_ <= count && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return paints_ > count;
}

bool PaintWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint)
        ++paints_;
    return QObject::eventFilter(watched, event);
}
