#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QTimer>

class QSystemTrayIcon;

// A notification-area icon that is shown only while animated and then cycles
// through its frames. Where the desktop has no notification area it does
// nothing at all.
class TTrayIcon : public QObject
{
    Q_OBJECT

public:
    TTrayIcon(QList<QIcon> frames, int frameIntervalMs, QObject *parent = nullptr);

    bool isAnimated() const { return animated_; }
    void setAnimated(bool animated);

    bool isVisible() const;
    int currentFrame() const { return frame_; }
    int frameCount() const { return int(frames_.size()); }

private:
    void nextFrame();

    QList<QIcon> frames_;
    QSystemTrayIcon *icon_;
    QTimer timer_;
    int frame_ = 0;
    bool animated_ = false;
};
