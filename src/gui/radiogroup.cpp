/*
 * Manages exclusive radio buttons whose position in the list doubles as their id in the button
 * group. Selection lives in the buttons and the group alone, so a click and setItemIndex() lead to
 * the same state. Each change of a button's checked state also moves the Tab stop. Geometry is
 * computed by hand, once on construction and again on every resize.
 */
#include "gui/radiogroup.h"

#include <QButtonGroup>
#include <QRadioButton>

#include <algorithm>

void makeCheckedTheTabStop(const QList<QRadioButton *> &buttons)
{
    if (buttons.isEmpty())
        return;
    // A button takes the stop when it gets the focus, too; a button checked
    // from code has to take it here.
    const auto moveStop = [buttons] {
        // The first button stands in when none is checked; otherwise Tab could not reach the group
        // at all.
        QRadioButton *stop = buttons.first();
        for (QRadioButton *button : buttons)
            if (button->isChecked())
                stop = button;
        for (QRadioButton *button : buttons) {
            const int policy = button->focusPolicy();
            // Only the Tab bit changes, so focus by click stays as it was.
            button->setFocusPolicy(
                static_cast<Qt::FocusPolicy>(button == stop ? (policy | Qt::TabFocus) : (policy & ~Qt::TabFocus)));
        }
    };
    // The lambda holds its own copy of the list, so all the buttons must live as long as any of
    // them can toggle. A change of selection toggles two buttons and runs it twice, with the same
    // outcome.
    for (QRadioButton *button : buttons)
        QObject::connect(button, &QAbstractButton::toggled, button, moveStop);
    moveStop();
}

TRadioGroup::TRadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent)
    : TGroupBox(title, parent)
    , group_(new QButtonGroup(this))
    , columns_(std::max(1, columns))
{
    for (const QString &item : items) {
        auto *button = new QRadioButton(item, this);
        // The id equals the index, which lets itemIndex() return checkedId() directly; that is -1
        // when nothing is checked.
        group_->addButton(button, int(buttons_.size()));
        buttons_.append(button);
    }
    makeCheckedTheTabStop(buttons_);
    layoutButtons();
}

int TRadioGroup::itemIndex() const
{
    return group_->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    // With three items, 7 becomes 2 and -5 becomes -1. With no items both bounds are -1, so at()
    // is never reached.
    index = std::clamp(index, -1, count() - 1);
    if (index < 0) {
        // An exclusive group will not let its checked button go.
        group_->setExclusive(false);
        for (QRadioButton *button : std::as_const(buttons_))
            button->setChecked(false);
        group_->setExclusive(true);
        return;
    }
    buttons_.at(index)->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    TGroupBox::resizeEvent(event);
    layoutButtons();
}

void TRadioGroup::layoutButtons()
{
    if (buttons_.isEmpty())
        return;
    // Items fill the box below its title, column by column, in equal cells.
    const int rows = int((buttons_.size() + columns_ - 1) / columns_);
    const int top = fontMetrics().height() / 2 + 6;
    const int cellWidth = (width() - 8) / columns_;
    // A box lower than its title would give zero or negative heights; 1 is the least.
    const int cellHeight = std::max(1, (height() - top - 2) / rows);
    for (int i = 0; i < buttons_.size(); ++i) {
        // Seven items in three columns make three rows: item 4 goes to column 1, row 1, and the
        // last column holds item 6 alone.
        const int column = i / rows;
        const int row = i % rows;
        buttons_[i]->setGeometry(8 + column * cellWidth, top + row * cellHeight, cellWidth, cellHeight);
    }
}
