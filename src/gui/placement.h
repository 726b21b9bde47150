#pragma once

#include <QLatin1StringView>
#include <QRect>

class QFrame;
class QWidget;

// Names a control and puts it where the layout says, in its parent's client
// pixels: left, top, width, height.
template <typename W>
W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1StringView(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A panel with a lowered inner bevel, placed as above.
QFrame *loweredPanel(QWidget *parent, const char *name, int left, int top, int width, int height);

// Moves a top-level window's frame, title bar included, to the middle of its
// screen's free area: now, and again once a window manager has told how
// large the frame it puts around the window is.
void centreOnScreen(QWidget *window);
