/*
 * Paints the whole group box itself instead of leaving it to the style: first the frame, lowered
 * by half a text line, then the caption over its top edge.
 */
#include "gui/groupbox.h"

#include <QPainter>

TGroupBox::TGroupBox(const QString &title, QWidget *parent)
    : QGroupBox(title, parent)
{
}

void TGroupBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int frameTop = metrics.height() / 2;

    // An etched frame: a dark line with a light one just inside and below it.
    const QRect frame = rect().adjusted(0, frameTop, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    // Qt's drawRect reaches one pixel past the rectangle's size: in a box 293 wide this line
    // covers columns 0 to 291, the light one 1 to 292.
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));

    if (title().isEmpty())
        return;
    const QRect caption(8, 0, metrics.horizontalAdvance(title()), metrics.height());
    painter.fillRect(caption, palette().brush(backgroundRole()));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, title());
}
