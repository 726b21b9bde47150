#include "gui/placement.h"

#include <QEvent>
#include <QFrame>
#include <QScreen>

QFrame *loweredPanel(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *panel = place(new QFrame(parent), name, left, top, width, height);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    return panel;
}

namespace {

// Puts the window's frame, title bar and border included, in the middle of
// its screen's free area. move() places the frame's top left.
void moveFrameToCentre(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = window->frameGeometry().size();
    window->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}

// The frame a window manager puts around a window is known only once it has
// taken the window on (its frame extents): the window is centred again then,
// once, with the frame counted. Without a window manager there is no frame
// and nothing to mend.
class FrameCentring : public QObject
{
public:
    explicit FrameCentring(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // Which of them comes first once the frame is known depends on the
        // window manager: a move when it put the window elsewhere, else the
        // first paint or the activation.
        if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize && type != QEvent::Paint
            && type != QEvent::WindowActivate)
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!window->isVisible() || window->frameGeometry() == window->geometry())
            return false;
        window->removeEventFilter(this);
        deleteLater();
        moveFrameToCentre(window);
        return false;
    }
};

} // namespace

void centreOnScreen(QWidget *window)
{
    moveFrameToCentre(window);
    new FrameCentring(window);
}
