#include "gui/errormessage.h"

#include <QMessageBox>

void showErrorMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorMessage"));
    box.exec();
}
