#pragma once

#include "gui/groupbox.h"
#include <QList>

class QButtonGroup;
class QRadioButton;

// Makes the keyboard treat `buttons` as one group, as radio groups are on
// the desktop: Tab and Shift+Tab stop at its checked button only (the first
// when none is checked), the arrows move to the others.
void makeCheckedTheTabStop(const QList<QRadioButton *> &buttons);

// A group box of radio buttons laid out in columns, one of which (or none) is
// the selected item.
class TRadioGroup : public TGroupBox
{
    Q_OBJECT

public:
    TRadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent = nullptr);

    int count() const { return int(buttons_.size()); }
    QRadioButton *button(int index) const { return buttons_.at(index); }

    // -1 when nothing is selected.
    int itemIndex() const;
    // A value below -1 selects nothing; one past the last item selects the
    // last item.
    void setItemIndex(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutButtons();

    QButtonGroup *group_;
    QList<QRadioButton *> buttons_;
    int columns_;
};
