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

// Where the frame's top left goes for the frame, title bar and border
// included, to sit in the middle of the screen's free area.
QPoint centredFramePosition(const QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return window->frameGeometry().topLeft();
    const QRect area = screen->availableGeometry();
    const QSize frame = window->frameGeometry().size();
    return {area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2};
}

// move() places the frame's top left.
void moveFrameToCentre(QWidget *window)
{
    window->move(centredFramePosition(window));
}

// The frame a window manager puts around a window is known only once it has
// taken the window on (its frame extents), and the first moves of a new
// window may still be its own: until the window is first activated, which
// comes after all that, the frame is put back in the middle whenever it is
// known and elsewhere. Later moves are the user's. Without a window manager
// there is no frame and nothing to mend.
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
        if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize && type != QEvent::Paint
            && type != QEvent::WindowActivate)
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (window->isVisible() && window->frameGeometry() != window->geometry()
            && window->frameGeometry().topLeft() != centredFramePosition(window))
            moveFrameToCentre(window);
        if (type == QEvent::WindowActivate) {
            window->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void centreOnScreen(QWidget *window)
{
    moveFrameToCentre(window);
    new FrameCentring(window);
}
