#pragma once

#include <QLatin1StringView>
#include <QRect>

// Names a control and puts it where the layout says, in its parent's client
// pixels: left, top, width, height.
template <typename W>
W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1StringView(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}
