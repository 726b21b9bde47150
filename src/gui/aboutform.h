#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class TLinkLabel;

// The About box: the product's name and version, which opens the product's
// page, a short notice, and the contact links, each opened by a click.
class TAboutForm : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutForm(QWidget *parent = nullptr);

    QFrame *Panel1 = nullptr;
    TLinkLabel *RxLabel1 = nullptr;
    QLabel *LNotice = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *LMaker = nullptr;
    QLabel *LContact = nullptr;
    TLinkLabel *RxLabel3 = nullptr;
    TLinkLabel *RxLabel4 = nullptr;
    TLinkLabel *RxLabel6 = nullptr;
    TLinkLabel *RxLabel5 = nullptr;
    QPushButton *Button1 = nullptr;

private:
    void createControls();

    void RxLabel1Click();
    void RxLabelClick(const TLinkLabel *sender);
};
