/*
 * Runs one direct fetch at a time and shows its outcome in a message box that does not block:
 * start() creates the fetch, and its finished signal leads to fetchFinished(), which lets go of
 * it, reports the end of the busy time and opens the box.
 */
#include "gui/findaddress.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

TFindAddress::TFindAddress(QWidget *window, QLineEdit *ip, QObject *parent)
    : QObject(parent)
    , window_(window)
    , ip_(ip)
{
}

TFindAddress::~TFindAddress() = default;

void TFindAddress::start(const vandrel::DirectFetchRequest &request)
{
    // A fetch is still running: the new request is dropped, and busyChanged is not emitted again.
    if (fetch_)
        return;
    fetch_ = std::make_unique<vandrel::DirectFetch>(request);
    connect(fetch_.get(), &vandrel::DirectFetch::finished, this, &TFindAddress::fetchFinished);
    fetch_->start();
    Q_EMIT busyChanged(true);
}

void TFindAddress::fetchFinished()
{
    // Copied, since the fetch is given up before the box is filled.
    const vandrel::DirectFetchOutcome outcome = fetch_->outcome();
    // Still inside its signal: it goes once that returns.
    fetch_.release()->deleteLater();
    // By now fetch_ is null, so a slot on this signal may already call start() again.
    Q_EMIT busyChanged(false);

    auto *box = new QMessageBox(window_);
    box->setObjectName(QStringLiteral("FindAddressMessage"));
    box->setWindowTitle(QStringLiteral("Find my address"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    if (outcome.problem != vandrel::DirectFetchOutcome::Problem::None) {
        box->setIcon(QMessageBox::Warning);
        box->setText(outcome.message);
        box->setStandardButtons(QMessageBox::Ok);
    } else {
        const QString address = QString::fromLatin1(outcome.address);
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("The test page saw your address as %1.").arg(address));
        // A run locks the field; the address is shown all the same.
        if (ip_->isEnabled()) {
            QPushButton *put = box->addButton(QStringLiteral("Put it into IP"), QMessageBox::AcceptRole);
            put->setObjectName(QStringLiteral("BPutIntoIP"));
            // With the field as context, the connection ends when the field is destroyed.
            connect(put, &QPushButton::clicked, ip_, [this, address] { ip_->setText(address); });
            box->addButton(QMessageBox::Cancel);
        } else {
            box->setStandardButtons(QMessageBox::Ok);
        }
    }
    message_ = box;
    connect(box, &QObject::destroyed, this, [this, box] {
        // A later fetch may have put its own box here while this one was open; closing the older
        // box must not clear the newer pointer.
        if (message_ == box)
            message_ = nullptr;
    });
    box->open();
}
