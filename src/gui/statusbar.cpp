/*
 * Places its child labels by hand instead of through a Qt layout: the stored width of panel 0 is
 * the one input besides the bar's own size, so a change of either recomputes both geometries.
 * Panel indexes go through at(), which throws std::out_of_range for a bad one.
 */
#include "gui/statusbar.h"

#include <QLabel>

TStatusBar::TStatusBar(QWidget *parent)
    : QWidget(parent)
{
    for (int i = 0; i < PanelCount; ++i) {
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("Panel%1").arg(i));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setIndent(2);
        label->setTextFormat(Qt::PlainText);
        panels_[size_t(i)] = label;
    }
    layoutPanels();
}

QString TStatusBar::panelText(int panel) const
{
    return panels_.at(size_t(panel))->text();
}

void TStatusBar::setPanelText(int panel, const QString &text)
{
    panels_.at(size_t(panel))->setText(text);
}

int TStatusBar::panelWidth(int panel) const
{
    return panels_.at(size_t(panel))->width();
}

void TStatusBar::setPanelWidth(int panel, int width)
{
    // Only the first panel has a width of its own.
    if (panel != 0)
        return;
    firstWidth_ = width;
    layoutPanels();
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

void TStatusBar::layoutPanels()
{
    const int h = height() - 2;
    panels_[0]->setGeometry(0, 2, firstWidth_, h);
    // A bar 400 wide with panel 0 at 150 starts panel 1 at 152 and leaves it 248.
    panels_[1]->setGeometry(firstWidth_ + 2, 2, std::max(0, width() - firstWidth_ - 2), h);
}
