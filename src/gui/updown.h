#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// An up-down spin: two arrow buttons that step a position between a minimum
// and a maximum. Bound to an edit, it writes each new position into the edit
// and takes up any number typed there.
class TUpDown : public QWidget
{
    Q_OBJECT

public:
    explicit TUpDown(QWidget *parent = nullptr);

    int minimum() const { return min_; }
    int maximum() const { return max_; }
    void setRange(int minimum, int maximum);
    int increment() const { return increment_; }
    void setIncrement(int increment) { increment_ = increment; }
    bool wraps() const { return wrap_; }
    void setWrap(bool wrap) { wrap_ = wrap; }

    int position() const { return position_; }
    void setPosition(int position);

    void setAssociate(QLineEdit *edit);
    QLineEdit *associate() const { return associate_; }

    void stepUp() { step(+1); }
    void stepDown() { step(-1); }

Q_SIGNALS:
    void positionChanged(int position);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void step(int direction);
    // `echo`: write the new position into the associated edit.
    void moveTo(int position, bool echo);
    void takeAssociateText(const QString &text);

    QToolButton *up_;
    QToolButton *down_;
    QLineEdit *associate_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
    int position_ = 0;
    bool wrap_ = false;
};
