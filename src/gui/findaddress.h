#pragma once

#include "core/check/directfetch.h"

#include <QObject>

#include <memory>

class QLineEdit;
class QMessageBox;
class QWidget;

// "Find my address": one direct fetch of the test page, without a proxy, by
// the core's rules (the page must be up and hold the key phrase; our judge's
// JSON names the caller, any other page must show one address besides its
// own host's), then a message with the address the page saw that offers to
// put it into the IP field. Nothing changes without that click; a fetch that
// found no address says why.
class TFindAddress : public QObject
{
    Q_OBJECT

public:
    TFindAddress(QWidget *window, QLineEdit *ip, QObject *parent = nullptr);
    ~TFindAddress() override;

    bool isBusy() const { return fetch_ != nullptr; }
    // Starts the fetch; nothing while one is under way.
    void start(const vandrel::DirectFetchRequest &request);
    // The message about the last fetch while it is open, else nullptr.
    QMessageBox *message() const { return message_; }

Q_SIGNALS:
    void busyChanged(bool busy);

private:
    void fetchFinished();

    QWidget *window_;
    QLineEdit *ip_;
    std::unique_ptr<vandrel::DirectFetch> fetch_;
    QMessageBox *message_ = nullptr;
};
