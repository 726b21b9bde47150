/*
 * Drives the About box as a user would and checks its look, its links and its modal behaviour.
 * Before each test or data row, init() puts a recording link opener in place and shows a fresh
 * form; cleanup() destroys the form and then puts the earlier opener back. Clicks therefore end up
 * in opened_ instead of starting a browser or mail program. Tests that run the box modally must
 * arm whenModal() first, because the call that shows the box does not return until it is closed.
 */
#include "controltext.h"
#include "gui/aboutform.h"
#include "gui/aboutlinks.h"
#include "gui/formstart.h"
#include "gui/linklabel.h"
#include "gui/linkopener.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDirIterator>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Every file under the test's private home and settings folders, with its bytes.
QMap<QString, QByteArray> privateFiles()
{
    QMap<QString, QByteArray> files;
    // Hidden is needed to see dot files, which is where settings often live on Unix. The map sorts
    // by path, so two snapshots compare equal whatever order the folders were read in.
    QDirIterator it(TestEnvironment::instance().path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files.insert(file, readTestFile(file));
    }
    return files;
}

// Runs `step` as soon as a modal window is up, from inside its event loop.
void whenModal(std::function<void(QWidget *)> step)
{
    // The timer has no parent and outlives this call; it deletes itself once a modal window has
    // been found. It must be started before the blocking call, since only that call's event loop
    // makes it tick.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, step = std::move(step)] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the step runs, because the step may process events and a further tick
        // would run it twice. deleteLater is used since this code is still running inside the
        // timer's own signal.
        poll->stop();
        poll->deleteLater();
        step(modal);
    });
    poll->start();
}

// Order matters: controls() expects the first face to be the one asked for and accepts any face of
// the list as the one the system found.
const QStringList SansFaces = {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                               QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};
const QStringList SerifFaces = {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                                QStringLiteral("Times")};

} // namespace

class TestAboutForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void dialog();
    void controls_data();
    void controls();
    void panelsAreLowered();
    void panel2IsClippedButLinksShowWhole();
    void noticeFitsItsBox();

    void clickOpens_data();
    void clickOpens();
    void onlyWebAndMailLinksOpen_data();
    void onlyWebAndMailLinksOpen();
    void openerCanBeRestored();

    void okCloses();
    void aboutButtonShowsModalBox();

private:
    std::unique_ptr<TAboutForm> form_;
    // Addresses handed to the recording opener during the current test or row, in the order they
    // came.
    QList<QUrl> opened_;
    // The opener that was active before init() replaced it; cleanup() hands it back.
    LinkOpener previous_;
};

void TestAboutForm::init()
{
    // Qt Test uses one object for all tests and rows, so what an earlier one recorded has to be
    // dropped here.
    opened_.clear();
    // Set before the form exists, so no click on it can reach the real opener.
    previous_ = setLinkOpener([this](const QUrl &url) { opened_.append(url); });
    form_ = std::make_unique<TAboutForm>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestAboutForm::cleanup()
{
    // The form goes first, while the recording opener is still in place.
    form_.reset();
    setLinkOpener(previous_);
}

void TestAboutForm::dialog()
{
    const TAboutForm &form = *form_;
    QCOMPARE(form.windowTitle(), QStringLiteral("About"));
    QCOMPARE(form.size(), QSize(304, 232));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    QCOMPARE(form.minimumSize(), QSize(304, 232));
    QCOMPARE(form.maximumSize(), QSize(304, 232));

    // A dialog's border with a title and no buttons on it.
    const Qt::WindowFlags flags = form.windowFlags();
    // The window type shares its bits with other types, so it is masked out and compared whole;
    // testing a single flag would also accept some of those.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                  Qt::WindowCloseButtonHint, Qt::WindowContextHelpButtonHint})
        QVERIFY2(!flags.testFlag(button), "a title-bar button is on");

    QCOMPARE(form.font().families().value(0), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 10);
    QCOMPARE(form.backgroundRole(), QPalette::Button);

    const QRect screen = form.screen()->availableGeometry();
    // One pixel of slack covers integer rounding: a free width that is odd cannot be split evenly
    // between the two sides.
    QVERIFY2(qAbs(form.geometry().center().x() - screen.center().x()) <= 1, "not centred across");
    QVERIFY2(qAbs(form.geometry().center().y() - screen.center().y()) <= 1, "not centred down");
}

void TestAboutForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // width -1: as wide as its caption
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("serif");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QString>("style"); // b bold, i italic, u underlined
    QTest::addColumn<int>("colour");    // foreground palette role
    QTest::addColumn<bool>("hand");

    // The name serves both as the row's tag and as the object name to look up. The defaults
    // describe a plain caption, so only links and special labels spell out their font, colour and
    // cursor.
    const auto row = [](const char *name, const char *kind, const char *parent, QRect geometry, const QString &caption,
                        bool serif = false, int pixelSize = 10, const char *style = "",
                        QPalette::ColorRole colour = QPalette::ButtonText, bool hand = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent)
                            << geometry << caption << serif << pixelSize << QString::fromLatin1(style) << int(colour)
                            << hand;
    };
    row("Panel1", "QFrame", "AboutForm", {3, 3, 297, 63}, {});
    row("RxLabel1", "TLinkLabel", "Panel1", {55, 3, 166, 24}, QStringLiteral("Vandrel v1.1"), true, 21, "biu",
        QPalette::Link, true);
    row("LNotice", "QLabel", "Panel1", {68, 33, 158, 26}, AboutText::Notice);
    row("Panel2", "QFrame", "AboutForm", {3, 91, 365, 111}, {});
    row("LMaker", "QLabel", "Panel2", {8, 10, 280, 13}, AboutText::Maker, false, 10, "b");
    row("LContact", "QLabel", "Panel2", {8, 30, 280, 13}, AboutText::ContactIntro);
    // The links stand 13 pixels apart at 55, 68, 81 and 94, and the ContactLinks index follows
    // that order from top to bottom. The object names do not: RxLabel6 comes before RxLabel5.
    row("RxLabel3", "TLinkLabel", "Panel2", {144, 55, -1, 13}, AboutText::ContactLinks[0], false, 11, "iu",
        QPalette::Highlight, true);
    row("RxLabel4", "TLinkLabel", "Panel2", {144, 68, -1, 13}, AboutText::ContactLinks[1], false, 11, "iu",
        QPalette::Highlight, true);
    row("RxLabel6", "TLinkLabel", "Panel2", {144, 81, -1, 13}, AboutText::ContactLinks[2], false, 11, "iu",
        QPalette::Highlight, true);
    row("RxLabel5", "TLinkLabel", "Panel2", {144, 94, -1, 13}, AboutText::ContactLinks[3], false, 11, "iu",
        QPalette::Highlight, true);
    row("Button1", "QPushButton", "AboutForm", {237, 208, 61, 20}, QStringLiteral("OK"));
}

void TestAboutForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, serif);
    QFETCH(int, pixelSize);
    QFETCH(QString, style);
    QFETCH(int, colour);
    QFETCH(bool, hand);

    // The search goes through all levels below the form, so controls inside the panels are found
    // too; the parent is checked separately below.
    auto *widget = form_->findChild<QWidget *>(name);
    QVERIFY2(widget, "no such control");
    // Accepts subclasses of the named class as well. On failure the message is the class that was
    // really found.
    QVERIFY2(widget->inherits(kind.toLatin1().constData()), widget->metaObject()->className());
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QVERIFY(widget->isVisible());

    QCOMPARE(widget->pos(), geometry.topLeft());
    QCOMPARE(widget->height(), geometry.height());
    // A QRect keeps a width of -1 as given, so it can mark the rows whose width depends on the
    // font. Those labels must be exactly as wide as their size hint.
    if (geometry.width() >= 0)
        QCOMPARE(widget->width(), geometry.width());
    else
        QCOMPARE(widget->width(), widget->sizeHint().width());

    QCOMPARE(controlText(widget), caption);
    // Plain text has to be set explicitly: a QLabel's default is to guess, and a caption that
    // looks like markup would be drawn as rich text.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->textFormat(), Qt::PlainText);

    // The face asked for first is the one the dialog was drawn with; the one
    // found must be it or one of its stand-ins, not some unrelated default.
    const QFont font = widget->font();
    QCOMPARE(font.families().value(0), serif ? SerifFaces.first() : SansFaces.first());
    // QFont only repeats what was asked for; QFontInfo tells which face the system really uses.
    const QString found = QFontInfo(font).family();
    QVERIFY2((serif ? SerifFaces : SansFaces).contains(found), qPrintable(found));
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(font.bold(), style.contains(QLatin1Char('b')));
    QCOMPARE(font.italic(), style.contains(QLatin1Char('i')));
    QCOMPARE(font.underline(), style.contains(QLatin1Char('u')));

    QCOMPARE(int(widget->foregroundRole()), colour);
    QCOMPARE(widget->cursor().shape(), hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TestAboutForm::panelsAreLowered()
{
    for (QFrame *panel : {form_->Panel1, form_->Panel2}) {
        QCOMPARE(panel->frameShape(), QFrame::Panel);
        QCOMPARE(panel->frameShadow(), QFrame::Sunken);
        QCOMPARE(panel->lineWidth(), 1);
    }
    QCOMPARE(form_->RxLabel1->alignment(), Qt::AlignCenter);
    QCOMPARE(form_->LNotice->alignment(), Qt::AlignCenter);
}

void TestAboutForm::panel2IsClippedButLinksShowWhole()
{
    // The panel runs past the dialog's right edge, so only 301 of its 365
    // pixels, and not its right bevel, are seen.
    QCOMPARE(form_->Panel2->visibleRegion().boundingRect(), QRect(0, 0, 301, 111));
    for (QLabel *link : {form_->RxLabel3, form_->RxLabel4, form_->RxLabel6, form_->RxLabel5}) {
        // Label positions are relative to the panel, so they are mapped to the form first. A
        // contact link starts at 3 + 144 = 147 there, which leaves it at most 157 pixels before it
        // would be cut off.
        const QRect onDialog(link->mapTo(form_.get(), QPoint(0, 0)), link->size());
        QVERIFY2(form_->rect().contains(onDialog), qPrintable(link->text()));
        QVERIFY2(link->fontMetrics().height() <= link->height() + 1, qPrintable(link->text()));
    }
}

void TestAboutForm::noticeFitsItsBox()
{
    const QStringList lines = form_->LNotice->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    const QFontMetrics metrics = form_->LNotice->fontMetrics();
    for (const QString &line : lines)
        QVERIFY2(metrics.horizontalAdvance(line) <= form_->LNotice->width(), qPrintable(line));
    // The box is 26 pixels high, so each of the two lines may take at most 13.
    QVERIFY(2 * metrics.lineSpacing() <= form_->LNotice->height());
    for (QLabel *label : {form_->LMaker, form_->LContact})
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
}

void TestAboutForm::clickOpens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");

    // This caption is the product's name and not an address, so the label must open a target of
    // its own. The contact links open the address they show.
    QTest::newRow("product") << QStringLiteral("RxLabel1") << QString(AboutText::ProductPage);
    QTest::newRow("RxLabel3") << QStringLiteral("RxLabel3") << QString(AboutText::ContactLinks[0]);
    QTest::newRow("RxLabel4") << QStringLiteral("RxLabel4") << QString(AboutText::ContactLinks[1]);
    QTest::newRow("RxLabel6") << QStringLiteral("RxLabel6") << QString(AboutText::ContactLinks[2]);
    QTest::newRow("RxLabel5") << QStringLiteral("RxLabel5") << QString(AboutText::ContactLinks[3]);
}

void TestAboutForm::clickOpens()
{
    QFETCH(QString, name);
    QFETCH(QString, address);

    auto *label = form_->findChild<TLinkLabel *>(name);
    QVERIFY(label);
    const QPoint middle = label->rect().center();

    // Neither another button nor a press that leaves the label opens anything.
    QTest::mouseClick(label, Qt::RightButton, {}, middle);
    QTest::mouseClick(label, Qt::MiddleButton, {}, middle);
    QTest::mousePress(label, Qt::LeftButton, {}, middle);
    // The release lands 5 pixels past the right edge, which is how a user takes back a press.
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() + 5, middle.y()));
    // Checked before the real click, so that the single entry expected below can only come from
    // that click.
    QCOMPARE(opened_, QList<QUrl>());

    QTest::mouseClick(label, Qt::LeftButton, {}, middle);
    // Comparing the whole list also catches a click that opens its link twice.
    QCOMPARE(opened_, QList<QUrl>{QUrl(address)});
    QVERIFY(form_->isVisible());
}

void TestAboutForm::onlyWebAndMailLinksOpen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");

    const auto row = [](const char *name, const QString &text, bool opens) { QTest::newRow(name) << text << opens; };
    row("web", QStringLiteral("http://vandrel.example.org/"), true);
    row("secure web", QStringLiteral("https://example.org/path?q=1#top"), true);
    row("mail", QStringLiteral("mailto:someone@example.org"), true);
    row("mail with subject", QStringLiteral("mailto:someone@example.org?subject=Vandrel"), true);
    // QUrl lowers the scheme while parsing, so capitals must not make a web link fail.
    row("scheme in capitals", QStringLiteral("HTTP://EXAMPLE.ORG/"), true);
    row("empty", QString(), false);
    row("no scheme", QStringLiteral("vandrel.example.org"), false);
    row("local file", QStringLiteral("file:///etc/passwd"), false);
    row("plain path", QStringLiteral("/usr/bin/xterm"), false);
    row("script", QStringLiteral("javascript:alert(1)"), false);
    row("data", QStringLiteral("data:text/html,<b>x</b>"), false);
    row("ftp", QStringLiteral("ftp://example.org/"), false);
    row("share", QStringLiteral("smb://example.org/share"), false);
    row("web without host", QStringLiteral("http://"), false);
    // Without the slashes, example.org is parsed as a path and the host is empty.
    row("web without slashes", QStringLiteral("http:example.org"), false);
    row("mail without address", QStringLiteral("mailto:"), false);
    // The slashes turn example.org into a host and leave the path, where a mail address belongs,
    // empty.
    row("mail with a host part", QStringLiteral("mailto://example.org"), false);
    row("blank in host", QStringLiteral("http://exa mple.org/"), false);
    // Stray white space is not trimmed; this text and the next are refused as they stand.
    row("leading blank", QStringLiteral(" http://example.org/"), false);
    row("trailing new line", QStringLiteral("http://example.org/\n"), false);
    // The whole text has to be one link; a good address further on does not count.
    row("an option first", QStringLiteral("--help http://example.org/"), false);
}

void TestAboutForm::onlyWebAndMailLinksOpen()
{
    QFETCH(QString, text);
    QFETCH(bool, opens);

    // The check and the action are tested together: openLink() must hand over exactly the link
    // openableLink() accepted, and call no opener at all when it gave none.
    const std::optional<QUrl> link = openableLink(text);
    QCOMPARE(link.has_value(), opens);
    openLink(text);
    if (opens) {
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(opened_.first(), *link);
        QCOMPARE(opened_.first(), QUrl(text));
    } else {
        QCOMPARE(opened_, QList<QUrl>());
    }
}

void TestAboutForm::openerCanBeRestored()
{
    QList<QUrl> second;
    // setLinkOpener() returns the opener it replaces, here the recording one from init(), so
    // changes can be nested and undone.
    const LinkOpener mine = setLinkOpener([&second](const QUrl &url) { second.append(url); });
    QVERIFY(mine);
    openLink(QStringLiteral("http://example.org/"));
    QCOMPARE(second.size(), 1);
    QCOMPARE(opened_.size(), 0);

    setLinkOpener(mine);
    openLink(QStringLiteral("http://example.org/"));
    QCOMPARE(second.size(), 1);
    QCOMPARE(opened_.size(), 1);

    // An empty opener puts the desktop's back; the one handed back is ours.
    const LinkOpener ours = setLinkOpener({});
    QVERIFY(ours);
    // The desktop's opener is only checked for being there. It is never called, so the test starts
    // no outside program.
    const LinkOpener desktop = setLinkOpener(ours);
    QVERIFY(desktop);
}

void TestAboutForm::okCloses()
{
    // Armed before exec(), which blocks until this click on OK closes the box.
    whenModal([](QWidget *modal) {
        auto *form = qobject_cast<TAboutForm *>(modal);
        QVERIFY(form);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    });
    // init() showed the form as an ordinary window, and a change of modality takes effect only
    // when a hidden window is shown again.
    form_->hide();
    QCOMPARE(form_->exec(), int(QDialog::Accepted));
    QVERIFY(!form_->isVisible());
    QCOMPARE(opened_, QList<QUrl>());
}

void TestAboutForm::aboutButtonShowsModalBox()
{
    // The form from init() is not wanted here: the only About box around should be the one the
    // button opens.
    form_.reset();
    TFormStart main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    main.EKey->setText(QStringLiteral("Echo page"));
    main.EURL->setText(QStringLiteral("http://127.0.0.1:8080/"));
    const QMap<QString, QByteArray> filesBefore = privateFiles();

    // What the callback sees is stored and checked later. A failed QVERIFY inside it would only
    // leave the callback, skip the click on OK and keep the box open.
    struct Seen
    {
        bool aboutBox = false;
        bool modal = false;
        bool onMain = false;
        QString title;
    } seen;
    whenModal([&seen, &main](QWidget *modal) {
        auto *about = qobject_cast<TAboutForm *>(modal);
        // Some other modal window is closed, so the click on About can return. aboutBox then stays
        // false and the test fails instead of hanging.
        if (!about) {
            modal->close();
            return;
        }
        seen = {true, about->isModal(), about->parentWidget() == &main, about->windowTitle()};
        QTest::mouseClick(about->Button1, Qt::LeftButton);
    });
    // The checks below rely on this click returning only after the box has been closed from the
    // callback.
    QTest::mouseClick(main.BAbout, Qt::LeftButton);

    QVERIFY2(seen.aboutBox, "About did not show the About box");
    QVERIFY(seen.modal);
    QVERIFY(seen.onMain);
    QCOMPARE(seen.title, QStringLiteral("About"));
    // Gone once closed, and nothing of the user's has changed.
    QCOMPARE(main.findChildren<TAboutForm *>(), QList<TAboutForm *>());
    QVERIFY(main.isVisible());
    QCOMPARE(main.EKey->text(), QStringLiteral("Echo page"));
    QCOMPARE(main.EURL->text(), QStringLiteral("http://127.0.0.1:8080/"));
    // Equal snapshots mean that no file was added, removed or rewritten, settings included.
    QCOMPARE(privateFiles(), filesBefore);
    QCOMPARE(opened_, QList<QUrl>());
}

QTEST_MAIN(TestAboutForm)
#include "tst_aboutform.moc"
