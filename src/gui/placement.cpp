#include "gui/placement.h"

#include <QFrame>
#include <QScreen>

QFrame *loweredPanel(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *panel = place(new QFrame(parent), name, left, top, width, height);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    return panel;
}

void centreOnScreen(QWidget *window)
{
    if (const QScreen *s = window->screen())
        window->move(s->availableGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
}
