#pragma once

#include "core/settings/options.h"

#include <QWidget>

#include <chrono>
#include <memory>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;
class TFilenameEdit;
class TFindAddress;
class TProxyTableMenu;
class TProxyTableModel;
class TRadioGroup;
class TRepaintThrottle;
class TRowTooltip;
class TStatusBar;
class TTrayIcon;
class TUpDown;

namespace vandrel {
class CheckRun;
class CheckSession;
class ListFileOutput;
class ProfileFile;
class TableWriter;
struct RunOptions;
struct SavePolicy;
struct Settings;
} // namespace vandrel

// The program's one window: the inputs of a check in the top panel, the proxy
// table below them and the status bar at the bottom.
class TFormStart : public QWidget
{
    Q_OBJECT

public:
    // The settings file takes its name from `executablePath`, the running
    // program when it is empty.
    explicit TFormStart(QWidget *parent = nullptr, const QString &executablePath = QString());
    // Writes the settings.
    ~TFormStart() override;

    // Fills the proxy table from the named list file. An empty name changes
    // nothing; a file that cannot be read or holds a bad port empties the
    // table and shows the one error message.
    void LoadList(const QString &fileName);
    // Writes the proxy table to the file named in FRes, replacing it in one
    // step. Throws vandrel::ListFileError when it cannot.
    void SaveList();

    bool listLoaded() const { return FListLoaded; }
    TProxyTableModel *proxyModel() const { return FProxyModel; }
    // The proxy list the window works on.
    vandrel::CheckSession *session() const { return FSession; }
    // The check run behind Start and Stop.
    vandrel::CheckRun *checkRun() const { return FRun; }
    // Length of a probe's tick; tests shorten it.
    void setTickInterval(std::chrono::milliseconds interval);
    // What the settings file keeps beyond the nine inputs (its [Options]).
    const vandrel::Options &options() const { return FOptions; }
    // The proxy table's context menu and its tooltips.
    TProxyTableMenu *tableMenu() const { return FTableMenu; }
    TRowTooltip *rowTooltip() const { return FRowTooltip; }
    TFindAddress *findAddress() const { return FFindAddress; }

    // Top panel.
    QFrame *Panel1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QRadioButton *RBEachTest = nullptr;
    QRadioButton *RBEndAll = nullptr;
    QRadioButton *RBEachTime = nullptr;
    QLineEdit *ETimeSave = nullptr;
    TUpDown *UDTimeSave = nullptr;
    QLabel *LTimeSave = nullptr;
    TRadioGroup *RGTest = nullptr;
    QLabel *Label2 = nullptr;
    TFilenameEdit *FRes = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *EHostName = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *EKey = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *EIP = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *EURL = nullptr;
    QPushButton *BStartStop = nullptr;
    QPushButton *BAbout = nullptr;
    QPushButton *BExit = nullptr;
    // The proxy table and what lies below it.
    QTableView *SGProxy = nullptr;
    TStatusBar *SB = nullptr;
    TTrayIcon *Tray = nullptr;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    void FormResize();
    void FormActivate();
    void FResChange();
    void BExitClick();
    void BAboutClick();
    void BStartClick();
    void BStopClick();
    void RunFinished();
    void MParallelsClick();
    void MFindAddressClick();

    void setStartStop(void (TFormStart::*handler)(), const QString &caption);
    void setInputsEnabled(bool enabled);
    void setIntervalEnabled(bool enabled);
    vandrel::RunOptions runOptions() const;
    // The time a probe of a run with these options is given.
    std::chrono::milliseconds probeLimit(const vandrel::RunOptions &options) const;
    vandrel::SavePolicy savePolicy() const;
    // The inputs as the settings file keeps them, and back.
    vandrel::Settings settings() const;
    void applySettings(const vandrel::Settings &settings);

    void createControls();
    void connectCheckRun();
    void orderTabs();
    void alignToEdges();
    void readSettings();
    void createTableMenu();
    // Puts the options into the settings file and saves it at once; the
    // nine keys stay as they were read until the window closes.
    void storeOptions(const vandrel::Options &options);

    QString FExecutable;
    QString FIniName;
    std::unique_ptr<vandrel::ProfileFile> FIni;
    bool FListLoaded = false;
    vandrel::Options FOptions;
    QByteArray FJudgeSecret; // read from FOptions.judgeSecretFile at each Start

    vandrel::CheckSession *FSession = nullptr;
    TProxyTableModel *FProxyModel = nullptr;
    // Runs the probes; it keeps the run's own state (the stop request, the row
    // under test, the probe).
    vandrel::CheckRun *FRun = nullptr;
    // The run's outputs: the table's cells, and the list file with the save
    // policy of the run (and its last timed save).
    vandrel::TableWriter *FTableWriter = nullptr;
    std::unique_ptr<vandrel::ListFileOutput> FListOutput;
    // The click handler BStartStop has now: BStartClick or BStopClick.
    QMetaObject::Connection FStartStopClick;
    // During a run the window repaints at the screen's pace, not once for
    // every cell the run writes.
    std::unique_ptr<TRepaintThrottle> FRepaintThrottle;
    // The window was closed during a run: close it once the run is over.
    bool FCloseAfterRun = false;
    TProxyTableMenu *FTableMenu = nullptr;
    TRowTooltip *FRowTooltip = nullptr;
    TFindAddress *FFindAddress = nullptr;
};
