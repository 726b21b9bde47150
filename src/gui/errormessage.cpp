#include "gui/errormessage.h"

#include <QMessageBox>

void showErrorMessage(QWidget *parent, const QString &text)
{
    // A window not shown yet is no parent: the box would give it its native
    // window before its first show, and the window manager would then place
    // that window by other rules than a new one (see centreOnScreen).
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
                    parent && parent->isVisible() ? parent : nullptr);
    box.setObjectName(QStringLiteral("ErrorMessage"));
    box.exec();
}
