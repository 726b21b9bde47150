#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Closes every message box that opens while it lives, the way a user would,
// with its OK button, and keeps what each one said.
class MessageBoxWatcher : public QObject
{
    Q_OBJECT

public:
    struct Seen
    {
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        bool modal;
    };

    MessageBoxWatcher();

    const QList<Seen> &seen() const { return seen_; }
    QStringList texts() const;

private:
    void closeOpenBoxes();

    QTimer timer_;
    QList<Seen> seen_;
};
