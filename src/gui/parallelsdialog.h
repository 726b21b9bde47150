#pragma once

#include "core/settings/options.h"

#include <QDialog>

class QDialogButtonBox;
class QSpinBox;

// "Check several at once...": how many proxies a run tries side by side and
// after how many seconds it gives one up. Shown window-modal with open();
// accepted() leaves the chosen values in options().
class TParallelsDialog : public QDialog
{
    Q_OBJECT

public:
    TParallelsDialog(const vandrel::Options &options, QWidget *parent = nullptr);

    // The stored options with the two values as they stand in the dialog.
    vandrel::Options options() const;

    QSpinBox *EParallel = nullptr;
    QSpinBox *ETimeout = nullptr;
    QDialogButtonBox *Buttons = nullptr;

private:
    vandrel::Options options_;
};
