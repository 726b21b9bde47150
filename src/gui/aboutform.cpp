#include "gui/aboutform.h"

#include "core/version.h"
#include "gui/aboutlinks.h"
#include "gui/fonts.h"
#include "gui/linklabel.h"
#include "gui/linkopener.h"
#include "gui/placement.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int ClientWidth = 304;
constexpr int ClientHeight = 232;
constexpr int LinkLeft = 144;
constexpr int LinkHeight = 13;

QFont underlined(QFont font, bool bold)
{
    font.setBold(bold);
    font.setItalic(true);
    font.setUnderline(true);
    return font;
}

} // namespace

TAboutForm::TAboutForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setFont(sansSerifFont(10));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFixedSize(ClientWidth, ClientHeight);

    createControls();
    centreOnScreen(this);
}

void TAboutForm::createControls()
{
    Panel1 = loweredPanel(this, "Panel1", 3, 3, 297, 63);

    RxLabel1 = place(new TLinkLabel(QStringLiteral("Vandrel v" VANDREL_VERSION), Panel1), "RxLabel1", 55, 3, 166, 24);
    RxLabel1->setAlignment(Qt::AlignCenter);
    RxLabel1->setFont(underlined(serifFont(21), true));
    // No palette role holds the title bar's colour. The palette's colour for
    // clickable text stands in: it is meant to be read on a plain background,
    // and it keeps the product apart from the contact links below, which are
    // drawn in the selection colour.
    RxLabel1->setForegroundRole(QPalette::Link);
    RxLabel1->setCursor(Qt::PointingHandCursor);
    connect(RxLabel1, &TLinkLabel::clicked, this, &TAboutForm::RxLabel1Click);

    LNotice = place(new QLabel(AboutText::Notice, Panel1), "LNotice", 68, 33, 158, 26);
    LNotice->setTextFormat(Qt::PlainText);
    LNotice->setAlignment(Qt::AlignCenter);

    // Wider than the dialog: its right edge lies outside and is cut off.
    Panel2 = loweredPanel(this, "Panel2", 3, 91, 365, 111);

    LMaker = place(new QLabel(AboutText::Maker, Panel2), "LMaker", 8, 10, 280, 13);
    LMaker->setTextFormat(Qt::PlainText);
    QFont makerFont = LMaker->font();
    makerFont.setBold(true);
    LMaker->setFont(makerFont);
    LContact = place(new QLabel(AboutText::ContactIntro, Panel2), "LContact", 8, 30, 280, 13);
    LContact->setTextFormat(Qt::PlainText);

    const char *const names[] = {"RxLabel3", "RxLabel4", "RxLabel6", "RxLabel5"};
    TLinkLabel **labels[] = {&RxLabel3, &RxLabel4, &RxLabel6, &RxLabel5};
    const QFont linkFont = underlined(sansSerifFont(11), false);
    for (int i = 0; i < 4; ++i) {
        auto *link = new TLinkLabel(AboutText::ContactLinks[i], Panel2);
        link->setObjectName(QLatin1StringView(names[i]));
        link->setFont(linkFont);
        link->setForegroundRole(QPalette::Highlight);
        link->setCursor(Qt::PointingHandCursor);
        // As wide as its caption, like a label that sizes itself.
        link->setGeometry(LinkLeft, 55 + 13 * i, link->sizeHint().width(), LinkHeight);
        connect(link, &TLinkLabel::clicked, this, [this, link] { RxLabelClick(link); });
        *labels[i] = link;
    }

    Button1 = place(new QPushButton(QStringLiteral("OK"), this), "Button1", 237, 208, 61, 20);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutForm::RxLabel1Click()
{
    openLink(AboutText::ProductPage);
}

void TAboutForm::RxLabelClick(const TLinkLabel *sender)
{
    openLink(sender->text());
}
