/*
 * Keeps one bounded position in step with two buttons, the arrow keys and an optional line edit.
 * Every change ends in moveTo(), which clamps, stores, writes to the edit if asked, and signals
 * only a real change.
 */
#include "gui/updown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

TUpDown::TUpDown(QWidget *parent)
    : QWidget(parent)
    , up_(new QToolButton(this))
    , down_(new QToolButton(this))
{
    setFocusPolicy(Qt::StrongFocus);
    for (QToolButton *button : {up_, down_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
    }
    up_->setObjectName(QStringLiteral("Up"));
    up_->setArrowType(Qt::UpArrow);
    down_->setObjectName(QStringLiteral("Down"));
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, &TUpDown::stepUp);
    connect(down_, &QToolButton::clicked, this, &TUpDown::stepDown);
}

void TUpDown::setRange(int minimum, int maximum)
{
    min_ = minimum;
    // A maximum below the minimum is raised to it, as std::clamp needs ordered bounds. Setting the
    // position again then pulls it into the new range.
    max_ = std::max(minimum, maximum);
    setPosition(position_);
}

void TUpDown::setPosition(int position)
{
    moveTo(position, true);
}

void TUpDown::moveTo(int position, bool echo)
{
    position = std::clamp(position, min_, max_);
    const bool changed = position != position_;
    // Stored before the edit is written: setText() re-enters through takeAssociateText(), which
    // must find the position already current, or positionChanged would go out twice.
    position_ = position;
    if (echo && associate_) {
        const QString text = QString::number(position_);
        if (associate_->text() != text)
            associate_->setText(text);
    }
    if (changed)
        Q_EMIT positionChanged(position_);
}

void TUpDown::setAssociate(QLineEdit *edit)
{
    // Without this, typing in the former edit would still move the position.
    if (associate_)
        disconnect(associate_, nullptr, this, nullptr);
    associate_ = edit;
    if (associate_) {
        connect(associate_, &QLineEdit::textChanged, this, &TUpDown::takeAssociateText);
        // The position wins over whatever text the new edit held.
        setPosition(position_);
    }
}

void TUpDown::takeAssociateText(const QString &text)
{
    // A number typed into the edit moves the position (held to the range)
    // and is left as typed; anything else leaves the position where it was.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok)
        moveTo(value, false);
}

void TUpDown::step(int direction)
{
    // From 95 by 10 with a maximum of 100, next is 105: it stops at 100, or with wrap goes to the
    // minimum, the excess dropped.
    int next = position_ + direction * increment_;
    if (next > max_)
        next = wrap_ ? min_ : max_;
    else if (next < min_)
        next = wrap_ ? max_ : min_;
    setPosition(next);
}

void TUpDown::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        stepUp();
        break;
    case Qt::Key_Down:
        stepDown();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TUpDown::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    // The lower button takes the odd pixel: a height of 25 splits into 12 and 13.
    down_->setGeometry(0, half, width(), height() - half);
}
