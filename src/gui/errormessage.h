#pragma once

#include <QString>

class QWidget;

// The program's one kind of message: a modal box with the error icon and an
// OK button. Returns when the user has closed it.
void showErrorMessage(QWidget *parent, const QString &text);
