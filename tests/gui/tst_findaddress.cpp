/*
 * Runs the main window's address lookup against local servers and checks the message it shows and
 * what happens to the IP field. The servers in scene_ and judge_ start once in initTestCase() and
 * serve all tests, while init() builds a new window for each test or data row with the URL, key
 * phrase and IP already filled in. Most tests go through find(), which triggers the menu item and
 * returns the message box once the fetch has ended. Closing that box is left to the test.
 */
#include "core/settings/settingsname.h"
#include "gui/findaddress.h"
#include "gui/formstart.h"
#include "gui/proxytablemenu.h"
#include "judgeprocess.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The judge's page has to contain this phrase, or the lookup ends in a warning instead of an
// offer.
const QString JudgeKey = QStringLiteral("Vandrel judge page");

} // namespace

// "Find my address" in the proxy table's menu: the direct fetch of the test
// page against the built judge and the loopback pages that go wrong.
class TestFindAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void offersTheAddressTheJudgeSaw_data();
    void offersTheAddressTheJudgeSaw();
    void saysWhyItFoundNone_data();
    void saysWhyItFoundNone();
    void oneFetchAtATime();

private:
    // Opens the menu item and waits for the message about the fetch.
    QMessageBox *find();

    std::unique_ptr<ProxyScene> scene_;
    std::unique_ptr<JudgeProcess> judge_;
    std::unique_ptr<TFormStart> form_;
};

void TestFindAddress::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
    // On an address of its own, so that the caller's, 127.0.0.1, is not the
    // judge host's.
    judge_ = std::make_unique<JudgeProcess>();
    QVERIFY2(judge_->start({QStringLiteral("--quiet")}), qPrintable(judge_->errorString()));
}

void TestFindAddress::init()
{
    // Removed before the window is built, so that no settings left by an earlier run or row can
    // fill its fields.
    QFile::remove(vandrel::settingsFilePath(QCoreApplication::applicationFilePath()));
    form_ = std::make_unique<TFormStart>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // The judge's port is known only once it runs, so the URL is put together here.
    form_->EURL->setText(QStringLiteral("http://%1:%2/").arg(judge_->address().toString()).arg(judge_->port()));
    form_->EKey->setText(JudgeKey);
    form_->EIP->setText(QStringLiteral("192.0.2.7"));
}

void TestFindAddress::cleanup()
{
    form_.reset();
}

QMessageBox *TestFindAddress::find()
{
    TProxyTableMenu &menu = *form_->tableMenu();
    // Brings the item's state up to date without opening the menu; the check after it then sees
    // what a user would see.
    menu.updateItems();
    if (!menu.MFindAddress->isVisible() || !menu.MFindAddress->isEnabled())
        return nullptr;
    // The spy must exist before the trigger, because the first busyChanged comes while trigger()
    // is still running.
    QSignalSpy busy(form_->findAddress(), &TFindAddress::busyChanged);
    menu.MFindAddress->trigger();
    // The first signal marks the start and must already be there. The wait is for the second, the
    // end of the fetch, for up to 30 seconds. Callers treat a null result as a failure.
    if (busy.isEmpty() || !busy.wait(30000))
        return nullptr;
    QMessageBox *box = form_->findAddress()->message();
    if (box && !QTest::qWaitForWindowExposed(box))
        return nullptr;
    return box;
}

void TestFindAddress::offersTheAddressTheJudgeSaw_data()
{
    QTest::addColumn<bool>("put");
    QTest::newRow("put it into IP") << true;
    QTest::newRow("cancel") << false;
}

void TestFindAddress::offersTheAddressTheJudgeSaw()
{
    QFETCH(bool, put);

    QMessageBox *box = find();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("The test page saw your address as 127.0.0.1."));
    QVERIFY(box->isModal());
    // Nothing changed yet.
    QCOMPARE(form_->EIP->text(), QStringLiteral("192.0.2.7"));
    if (put) {
        // The button is found by its object name, which is independent of the caption checked
        // below.
        auto *button = box->findChild<QPushButton *>(QStringLiteral("BPutIntoIP"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Put it into IP"));
        button->click();
    } else {
        box->button(QMessageBox::Cancel)->click();
    }
    // The message goes away through the event loop and not within click(), so this polls for it.
    QTRY_VERIFY(!form_->findAddress()->message());
    QCOMPARE(form_->EIP->text(), put ? QStringLiteral("127.0.0.1") : QStringLiteral("192.0.2.7"));
}

void TestFindAddress::saysWhyItFoundNone_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("says");

    // The echo page lives on 127.0.0.1 too: the one address it shows is its
    // own host's.
    QTest::newRow("only the judge host's address")
        << QStringLiteral("echo") << QString::fromLatin1(ProxyScene::KeyPhrase)
        << QStringLiteral("shows no address of yours besides its own host's");
    QTest::newRow("no key phrase on the page") << QStringLiteral("other") << QStringLiteral("Proxy judge page")
                                               << QStringLiteral("does not contain the key phrase");
    // The echo page itself is fine here, so the missing phrase alone must cause the refusal.
    QTest::newRow("no key phrase given") << QStringLiteral("echo") << QString()
                                         << QStringLiteral("no key phrase to look for");
    QTest::newRow("the page is down") << QStringLiteral("refused") << QString::fromLatin1(ProxyScene::KeyPhrase)
                                      << QStringLiteral("could not be fetched");
    QTest::newRow("not status 200") << QStringLiteral("404") << QString::fromLatin1(ProxyScene::KeyPhrase)
                                    << QStringLiteral("status 404");
}

void TestFindAddress::saysWhyItFoundNone()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(QString, says);

    // Rows name their page by a short word, which is turned into a URL here. A word not in this
    // table would give an empty URL.
    const QHash<QString, QString> urls = {
        {QStringLiteral("echo"), scene_->judge.url(QStringLiteral("/judge"))},
        {QStringLiteral("other"), scene_->otherPage.url()},
        {QStringLiteral("404"), scene_->notFound.url()},
        {QStringLiteral("refused"), QStringLiteral("http://127.0.0.1:%1/").arg(scene_->refusedPort)},
    };
    form_->EURL->setText(urls.value(url));
    form_->EKey->setText(key);
    QMessageBox *box = find();
    QVERIFY(box);
    QVERIFY2(box->text().contains(says), qPrintable(box->text()));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    // With no address found there is nothing to put into the field, so the box must not offer it.
    QVERIFY(!box->findChild<QPushButton *>(QStringLiteral("BPutIntoIP")));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!form_->findAddress()->message());
    QCOMPARE(form_->EIP->text(), QStringLiteral("192.0.2.7"));
}

void TestFindAddress::oneFetchAtATime()
{
    // A page that never answers keeps the fetch under way.
    form_->EURL->setText(scene_->silent.url());
    TProxyTableMenu &menu = *form_->tableMenu();
    menu.updateItems();
    QVERIFY(menu.MFindAddress->isEnabled());
    menu.MFindAddress->trigger();
    QVERIFY(form_->findAddress()->isBusy());
    // The item's state is only refreshed on this call, so it has to be repeated after the fetch
    // has started.
    menu.updateItems();
    QVERIFY(!menu.MFindAddress->isEnabled());
    // Closing the window ends it.
    form_.reset();
}

QTEST_MAIN(TestFindAddress)
#include "tst_findaddress.moc"
