/*
 * Polls every 5 ms for a visible modal message box, records it and closes it from a timer event,
 * so that a test held in the box's own event loop can go on.
 */
#include "modalwatcher.h"

#include <QAbstractButton>
#include <QApplication>

MessageBoxWatcher::MessageBoxWatcher()
{
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &MessageBoxWatcher::closeOpenBoxes);
    timer_.start();
}

QStringList MessageBoxWatcher::texts() const
{
    QStringList all;
    for (const Seen &s : seen_)
        all.append(s.text);
    return all;
}

void MessageBoxWatcher::closeOpenBoxes()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    QMessageBox::StandardButtons buttons;
    for (QAbstractButton *b : box->buttons())
        buttons |= box->standardButton(b);
    // Recorded before the box is closed, as the click runs its handlers and the box may go with
    // them.
    seen_.append({box->text(), box->icon(), buttons, box->isModal()});
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}
