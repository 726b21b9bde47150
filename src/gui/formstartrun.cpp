// The check run as the window shows it: Start and Stop, the locked inputs,
// the caption, the tray icon and the table rows the run works on.

#include "gui/formstart.h"

#include "core/check/checkrun.h"
#include "core/check/listfileoutput.h"
#include "core/check/progress.h"
#include "core/check/runcaption.h"
#include "core/check/tablewriter.h"
#include "core/settings/secretfile.h"
#include "core/settings/settings.h"
#include "gui/errormessage.h"
#include "gui/filenameedit.h"
#include "gui/proxytablemodel.h"
#include "gui/radiogroup.h"
#include "gui/repaintthrottle.h"
#include "gui/rowtooltip.h"
#include "gui/runfollower.h"
#include "gui/statusbar.h"
#include "gui/trayicon.h"
#include "gui/updown.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

namespace {

// About 30 repaints a second at most.
constexpr std::chrono::milliseconds RunRepaintInterval{33};

} // namespace

void TFormStart::connectCheckRun()
{
    // The cells first: the list file saves what they hold.
    FRun->addOutput(FTableWriter);
    FRun->addOutput(FListOutput.get());
    connect(FTableWriter, &vandrel::TableWriter::cellChanged, FProxyModel, &TProxyTableModel::cellChanged);
    connect(
        FTableWriter, &vandrel::TableWriter::timeCellsChanged, FProxyModel,
        [this](qsizetype first, qsizetype last) { FProxyModel->cellsChanged(first, last, vandrel::ProxyTable::Time); });
    // The selection and status panel 0 follow the earliest row in flight.
    new TRunFollower(*FRun, SGProxy, SB, this);
    connect(FRun, &vandrel::CheckRun::progressChanged, this, [this](qsizetype finished, qsizetype total) {
        SB->setPanelText(1, vandrel::progressText(finished, total));
    });
    connect(FRun, &vandrel::CheckRun::finished, this, &TFormStart::RunFinished);
}

void TFormStart::setTickInterval(std::chrono::milliseconds interval)
{
    FRun->setTickInterval(interval);
}

void TFormStart::setStartStop(void (TFormStart::*handler)(), const QString &caption)
{
    disconnect(FStartStopClick);
    FStartStopClick = connect(BStartStop, &QPushButton::clicked, this, handler);
    BStartStop->setText(caption);
}

void TFormStart::BStartClick()
{
    if (!FListLoaded)
        LoadList(FRes->text());
    if (!FListLoaded)
        return;
    // Pages are taken only signed with the judge's secret once one is set:
    // a secret that cannot be read starts no run that would judge unsigned.
    FJudgeSecret.clear();
    if (!FOptions.judgeSecretFile.isEmpty()) {
        const vandrel::SecretFile secret = vandrel::readSecretFile(FOptions.judgeSecretFile);
        if (!secret.ok()) {
            showErrorMessage(this, QStringLiteral("JudgeSecretFile in [Options]: ") + secret.error);
            return;
        }
        FJudgeSecret = secret.secret;
    }
    setWindowTitle(vandrel::runStartCaption(QDateTime::currentDateTime(), QLocale::system()));
    setStartStop(&TFormStart::BStopClick, QStringLiteral("Stop"));
    setInputsEnabled(false);
    Tray->setAnimated(true);
    SGProxy->setSelectionBehavior(QAbstractItemView::SelectRows);
    FRepaintThrottle = std::make_unique<TRepaintThrottle>(this, RunRepaintInterval);
    FListOutput->setPolicy(savePolicy());
    const vandrel::RunOptions options = runOptions();
    FRowTooltip->setLimit(probeLimit(options));
    FRun->start(options);
}

void TFormStart::BStopClick()
{
    FRun->stop();
}

void TFormStart::RunFinished()
{
    FRepaintThrottle.reset();
    SGProxy->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Back to the idle look: the current cell alone is selected.
    SGProxy->selectionModel()->setCurrentIndex(SGProxy->currentIndex(), QItemSelectionModel::ClearAndSelect);
    setWindowTitle(vandrel::runStopCaption(windowTitle(), QDateTime::currentDateTime(), QLocale::system()));
    setStartStop(&TFormStart::BStartClick, QStringLiteral("Start"));
    setInputsEnabled(true);
    Tray->setAnimated(false);
    FListLoaded = false;
    // The results stay in the table, so the user can save them elsewhere.
    if (const QString error = FRun->error(); !error.isEmpty())
        showErrorMessage(this, error);
    if (FCloseAfterRun)
        close();
}

void TFormStart::setInputsEnabled(bool enabled)
{
    const QList<QWidget *> inputs = {Label1,    Label2, Label3, Label4, Label6, EURL,       EKey,     EIP,
                                     EHostName, FRes,   BExit,  BAbout, RGTest, RBEachTest, RBEndAll, RBEachTime};
    for (QWidget *input : inputs)
        input->setEnabled(enabled);
    // The interval belongs to "Each" and is only open to edits with it.
    setIntervalEnabled(enabled && RBEachTime->isChecked());
}

void TFormStart::setIntervalEnabled(bool enabled)
{
    ETimeSave->setEnabled(enabled);
    UDTimeSave->setEnabled(enabled);
    LTimeSave->setEnabled(enabled);
}

vandrel::RunOptions TFormStart::runOptions() const
{
    // As many probes at once as the options say, one after another unless
    // told, their times counting up in the table. At 180 seconds, the
    // default, the tick cap alone ends a probe, as it always has.
    vandrel::RunOptions options;
    options.probe = vandrel::probeInputOf(settings());
    options.probe.judgeSecret = FJudgeSecret;
    options.parallel = FOptions.parallel;
    if (FOptions.timeoutSeconds < vandrel::Options::MaxTimeoutSeconds) {
        options.connectTimeout = std::chrono::seconds(FOptions.timeoutSeconds);
        options.timeout = std::chrono::seconds(FOptions.timeoutSeconds);
    }
    options.liveTimes = true;
    return options;
}

std::chrono::milliseconds TFormStart::probeLimit(const vandrel::RunOptions &options) const
{
    const std::chrono::milliseconds cap = FRun->tickInterval() * vandrel::Probe::TickCap;
    return options.timeout.count() > 0 ? std::min(options.timeout, cap) : cap;
}

vandrel::SavePolicy TFormStart::savePolicy() const
{
    return {settings().save, UDTimeSave->position()};
}

void TFormStart::closeEvent(QCloseEvent *event)
{
    // Closing during a run stops it as Stop does; the window goes once the
    // run is over, so an end-of-run save still happens.
    if (FRun->isRunning()) {
        FCloseAfterRun = true;
        FRun->stop();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
