/*
 * Edits two numbers of an options set and leaves the rest alone. The constructor keeps a copy of
 * the caller's options and fills the spin boxes from it; options() lays the boxes' values over
 * that copy. Nothing is written back to the caller, who has to fetch the result after acceptance.
 */
#include "gui/parallelsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

#include <algorithm>

TParallelsDialog::TParallelsDialog(const vandrel::Options &options, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , options_(options)
{
    setObjectName(QStringLiteral("ParallelsDialog"));
    setWindowTitle(QStringLiteral("Check several at once"));

    EParallel = new QSpinBox(this);
    EParallel->setObjectName(QStringLiteral("EParallel"));
    // The range comes before the value: a spin box starts with 0 to 99 and would cut a larger
    // value down to 99.
    EParallel->setRange(vandrel::Options::MinParallel, vandrel::Options::MaxParallel);
    EParallel->setValue(options.parallel);
    EParallel->setToolTip(QStringLiteral("Proxies tried side by side; 1 tries one after another"));

    ETimeout = new QSpinBox(this);
    ETimeout->setObjectName(QStringLiteral("ETimeout"));
    ETimeout->setRange(vandrel::Options::MinTimeoutSeconds, vandrel::Options::MaxTimeoutSeconds);
    ETimeout->setSuffix(QStringLiteral(" s"));
    ETimeout->setValue(options.timeoutSeconds);
    ETimeout->setToolTip(QStringLiteral("A proxy that has not answered by then is given up"));

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Proxies at once"), EParallel);
    layout->addRow(QStringLiteral("Give up after"), ETimeout);
    layout->addRow(Buttons);
    // Wide enough for its caption.
    setFixedSize(std::max(sizeHint().width(), 280), sizeHint().height());
}

vandrel::Options TParallelsDialog::options() const
{
    // Starting from the stored copy carries every other setting through unchanged.
    vandrel::Options options = options_;
    options.parallel = EParallel->value();
    options.timeoutSeconds = ETimeout->value();
    return options;
}
