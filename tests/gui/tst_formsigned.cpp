// The window with JudgeSecretFile in [Options]: pages of the built
// vandrel-judge signed with that secret get their verdict, through a real
// tinyproxy; a page that is not signed for the probe gets none; a secret
// file that cannot be read starts no run.
#include "core/check/checkrun.h"
#include "core/list/proxytable.h"
#include "core/settings/settingsname.h"
#include "gui/filenameedit.h"
#include "gui/formstart.h"
#include "gui/proxytablemodel.h"
#include "judgeprocess.h"
#include "modalwatcher.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using vandrel::ProxyTable;

namespace {

const QByteArray Secret = "the window's judge secret";

QByteArray cell(const TFormStart &form, int row, int column)
{
    return form.proxyModel()->cell(row, column).toByteArray();
}

} // namespace

class TestFormSigned : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void signedPages_data();
    void signedPages();
    void unreadableSecret();

private:
    // A window whose settings name `secretFile` as JudgeSecretFile.
    void makeForm(const QString &secretFile, const QString &url, const QByteArray &key);

    std::unique_ptr<ProxyScene> scene_;
    JudgeProcess signingJudge_;
    QString secretFile_;
    std::unique_ptr<TFormStart> form_;
};

void TestFormSigned::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
    secretFile_ = writeTestFile(QStringLiteral("judge.secret"), Secret + '\n');
    QVERIFY2(signingJudge_.start({QStringLiteral("--secret-file"), secretFile_, QStringLiteral("--quiet")}),
             qPrintable(signingJudge_.errorString()));
}

void TestFormSigned::cleanup()
{
    form_.reset();
}

void TestFormSigned::makeForm(const QString &secretFile, const QString &url, const QByteArray &key)
{
    const QString ini = vandrel::settingsFilePath(QCoreApplication::applicationFilePath());
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Options]\nJudgeSecretFile=" + QFile::encodeName(secretFile) + "\n");
    file.close();
    form_ = std::make_unique<TFormStart>();
    form_->setTickInterval(5ms);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->EURL->setText(url);
    form_->EKey->setText(QString::fromLatin1(key));
    form_->EIP->setText(QStringLiteral("192.0.2.7"));
    form_->FRes->setText(
        writeTestFile(QStringLiteral("signed-list.txt"), "127.0.0.1\t" + scene_->proxyPort() + "\r\n"));
}

void TestFormSigned::signedPages_data()
{
    QTest::addColumn<bool>("signingJudge");
    QTest::addColumn<QByteArray>("verdict");

    QTest::newRow("the judge signs") << true << QByteArray("anonymous");
    // The echo page signs nothing: with a secret set, it is no proof.
    QTest::newRow("an unsigned page") << false << QByteArray();
}

void TestFormSigned::signedPages()
{
    QFETCH(bool, signingJudge);
    QFETCH(QByteArray, verdict);

    const QString url = signingJudge
        ? QStringLiteral("http://%1:%2/").arg(signingJudge_.address().toString()).arg(signingJudge_.port())
        : scene_->judge.url(QStringLiteral("/judge"));
    makeForm(secretFile_, url, signingJudge ? QByteArray("Vandrel judge page") : ProxyScene::KeyPhrase.toByteArray());
    QSignalSpy finished(form_->checkRun(), &vandrel::CheckRun::finished);
    QTest::mouseClick(form_->BStartStop, Qt::LeftButton);
    QVERIFY(form_->checkRun()->isRunning());
    QVERIFY(finished.wait(30000));
    // The proxy answered either way; only the signed page is a verdict.
    QCOMPARE(cell(*form_, 0, ProxyTable::IP), QByteArray("127.0.0.1"));
    QCOMPARE(cell(*form_, 0, ProxyTable::Verdict), verdict);
}

void TestFormSigned::unreadableSecret()
{
    makeForm(TestEnvironment::instance().path(QStringLiteral("no-such.secret")), scene_->judge.url(),
             ProxyScene::KeyPhrase.toByteArray());
    MessageBoxWatcher boxes;
    QTest::mouseClick(form_->BStartStop, Qt::LeftButton);
    QTRY_COMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts().constFirst().contains(QStringLiteral("no-such.secret")),
             qPrintable(boxes.texts().join(u'\n')));
    QVERIFY(!form_->checkRun()->isRunning());
    QCOMPARE(form_->BStartStop->text(), QStringLiteral("Start"));
    QCOMPARE(cell(*form_, 0, ProxyTable::Time), QByteArray());
}

QTEST_MAIN(TestFormSigned)
#include "tst_formsigned.moc"
