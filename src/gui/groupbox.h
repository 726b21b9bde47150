#pragma once

#include <QGroupBox>

// A group box whose caption sits on the frame's top edge, so that controls
// placed a few pixels below the top stay inside the frame.
class TGroupBox : public QGroupBox
{
    Q_OBJECT

public:
    explicit TGroupBox(const QString &title, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
