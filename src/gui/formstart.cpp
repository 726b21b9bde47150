/*
 * Builds the main window at fixed pixel positions and handles its start, list loading and
 * resizing. The constructor makes one CheckSession and the objects that work on its table, then
 * the controls, and reads the settings last, because filling the file field from them fires
 * FResChange and so loads the list. FListLoaded carries the outcome of a load to the Start
 * button's handler. Later window events reach FormActivate and FormResize through the overridden
 * event handlers.
 */
#include "gui/formstart.h"

#include "core/check/checkrun.h"
#include "core/check/listfileoutput.h"
#include "core/check/progress.h"
#include "core/check/tablewriter.h"
#include "core/list/checksession.h"
#include "core/list/listfile.h"
#include "core/settings/profilefile.h"
#include "core/settings/settingsname.h"
#include "gui/aboutform.h"
#include "gui/errormessage.h"
#include "gui/filenameedit.h"
#include "gui/fonts.h"
#include "gui/groupbox.h"
#include "gui/placement.h"
#include "gui/proxytablemodel.h"
#include "gui/proxytableview.h"
#include "gui/radiogroup.h"
#include "gui/repaintthrottle.h"
#include "gui/statusbar.h"
#include "gui/trayicon.h"
#include "gui/updown.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

#include <limits>

using vandrel::ProxyTable;

namespace {

// The table gets what the panel and the status bar leave of the client height: 368 - 113 - 19 =
// 236 pixels.
constexpr int ClientWidth = 514;
constexpr int ClientHeight = 368;
constexpr int Panel1Height = 113;
constexpr int StatusBarHeight = 19;
constexpr int RowHeight = 17;
// EKey and EURL are laid out narrower and widened on every activation.
constexpr int KeyUrlDesignWidth = 265;
// Both fields start at x = 32, so the wider size ends at 333, still short of the "IP" label at
// 341.
constexpr int KeyUrlActiveWidth = 301;

// Sizes the label to its caption in the font it inherits from the parent, so the window's font has
// to be set before any label is made.
QLabel *label(QWidget *parent, const char *name, const char *caption, int left, int top)
{
    auto *l = new QLabel(QLatin1StringView(caption), parent);
    l->setObjectName(QLatin1StringView(name));
    l->move(left, top);
    l->adjustSize();
    return l;
}

QList<QIcon> trayFrames()
{
    QList<QIcon> frames;
    for (int i = 1; i <= 4; ++i)
        frames.append(QIcon(QStringLiteral(":/icons/tray%1.png").arg(i)));
    return frames;
}

} // namespace

// The session comes first, here and in the member order, because the model, the run, the table
// writer and the list output are each built from it or its table. The body's order matters too:
// the tab order, the run's connections and the table menu need the finished controls, and
// FormCreate may load a list, which needs the status bar.
TFormStart::TFormStart(QWidget *parent, const QString &executablePath)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , FExecutable(executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath)
    , FSession(new vandrel::CheckSession(this))
    , FProxyModel(new TProxyTableModel(*FSession, this))
    , FRun(new vandrel::CheckRun(*FSession, this))
    , FTableWriter(new vandrel::TableWriter(FSession->table(), this))
    , FListOutput(std::make_unique<vandrel::ListFileOutput>(*FSession, vandrel::SavePolicy()))
{
    setObjectName(QStringLiteral("FormStart"));
    setWindowTitle(QStringLiteral("Vandrel"));
    setFont(sansSerifFont(11));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // Qt holds back the resize event of a window not yet shown, so resizeEvent first runs when the
    // controls it moves exist.
    setFixedSize(ClientWidth, ClientHeight);

    createControls();
    orderTabs();
    connectCheckRun();
    createTableMenu();
    FormCreate();
    centreOnScreen(this);
}

// FormDestroy reads the input fields for the settings file, so it has to run here: QWidget's
// destructor, which deletes the child controls, comes after this body.
TFormStart::~TFormStart()
{
    FormDestroy();
}

void TFormStart::createControls()
{
    Panel1 = loweredPanel(this, "Panel1", 0, 0, ClientWidth, Panel1Height);

    GroupBox1 = place(new TGroupBox(QStringLiteral(" Save "), Panel1), "GroupBox1", 4, 3, 293, 34);
    RBEachTest = place(new QRadioButton(QStringLiteral("After each"), GroupBox1), "RBEachTest", 4, 12, 69, 17);
    RBEndAll = place(new QRadioButton(QStringLiteral("End of all"), GroupBox1), "RBEndAll", 86, 12, 65, 17);
    RBEachTime = place(new QRadioButton(QStringLiteral("Each"), GroupBox1), "RBEachTime", 164, 12, 49, 17);
    RBEachTest->setChecked(true);
    makeCheckedTheTabStop({RBEachTest, RBEndAll, RBEachTime});
    ETimeSave = place(new QLineEdit(QStringLiteral("60"), GroupBox1), "ETimeSave", 218, 10, 33, 21);
    UDTimeSave = place(new TUpDown(GroupBox1), "UDTimeSave", 251, 10, 12, 21);
    // savePolicy takes the save interval from this control's position, not from the text of
    // ETimeSave.
    UDTimeSave->setRange(0, 100);
    UDTimeSave->setIncrement(1);
    UDTimeSave->setWrap(false);
    UDTimeSave->setPosition(60);
    UDTimeSave->setAssociate(ETimeSave);
    LTimeSave = label(GroupBox1, "LTimeSave", "min.", 268, 14);
    // Replaces the size that label() took from the caption with a fixed one.
    LTimeSave->resize(19, 13);

    RGTest = place(new TRadioGroup(QStringLiteral(" Test "),
                                   {QStringLiteral("Proxy"), QStringLiteral("Delegate"), QStringLiteral("Chained")}, 3,
                                   Panel1),
                   "RGTest", 299, 3, 210, 34);
    RGTest->setItemIndex(0);

    Label2 = label(Panel1, "Label2", "File", 14, 44);
    FRes = place(new TFilenameEdit(Panel1), "FRes", 32, 40, 265, 20);
    Label3 = label(Panel1, "Label3", "HostName", 303, 44);
    EHostName = place(new QLineEdit(Panel1), "EHostName", 356, 40, 151, 21);
    Label1 = label(Panel1, "Label1", "Key", 12, 68);
    EKey = place(new QLineEdit(Panel1), "EKey", 32, 63, KeyUrlDesignWidth, 21);
    Label6 = label(Panel1, "Label6", "IP", 341, 64);
    EIP = place(new QLineEdit(Panel1), "EIP", 356, 63, 151, 21);
    Label4 = label(Panel1, "Label4", "URL", 8, 88);
    EURL = place(new QLineEdit(Panel1), "EURL", 32, 86, KeyUrlDesignWidth, 21);
    // No click handler is connected here; setStartStop does that and swaps it between BStartClick
    // and BStopClick.
    BStartStop = place(new QPushButton(QStringLiteral("Start"), Panel1), "BStartStop", 355, 87, 48, 19);
    BAbout = place(new QPushButton(QStringLiteral("About"), Panel1), "BAbout", 406, 87, 48, 19);
    BExit = place(new QPushButton(QStringLiteral("Exit"), Panel1), "BExit", 458, 87, 47, 19);
    // Values of any length go through the settings whole: an edit field
    // would cut them at 32767 characters.
    for (QLineEdit *edit : {static_cast<QLineEdit *>(FRes), EHostName, EKey, EIP, EURL})
        edit->setMaxLength(std::numeric_limits<int>::max());
    // Has to be in place before FormCreate reads the settings: setting the saved file name there
    // is what loads the list at start.
    connect(FRes, &QLineEdit::textChanged, this, &TFormStart::FResChange);
    connect(BExit, &QPushButton::clicked, this, &TFormStart::BExitClick);
    connect(BAbout, &QPushButton::clicked, this, &TFormStart::BAboutClick);

    SGProxy = place(new TProxyTableView(this), "SGProxy", 0, Panel1Height, ClientWidth,
                    ClientHeight - Panel1Height - StatusBarHeight);
    SGProxy->setModel(FProxyModel);
    SGProxy->setShowGrid(true);
    SGProxy->setGridStyle(Qt::SolidLine);
    SGProxy->setWordWrap(false);
    SGProxy->setCornerButtonEnabled(false);
    // Tab leaves the table as it leaves any control; the arrows move
    // between cells.
    SGProxy->setTabKeyNavigation(false);
    SGProxy->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SGProxy->setSelectionMode(QAbstractItemView::SingleSelection);
    SGProxy->setSelectionBehavior(QAbstractItemView::SelectItems);
    SGProxy->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SGProxy->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SGProxy->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    QHeaderView *rows = SGProxy->verticalHeader();
    rows->hide();
    // Lifts Qt's own minimum, which depends on style and font and could be above the 17 pixels set
    // next.
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(RowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView *titles = SGProxy->horizontalHeader();
    titles->setMinimumSectionSize(1);
    titles->setSectionResizeMode(QHeaderView::Fixed);
    titles->setSectionsClickable(false);
    titles->setHighlightSections(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setFixedHeight(RowHeight);
    // One width for each table column, as the loop runs to ColumnCount. They last only until
    // FormCreate calls FormResize, which sets all five columns anew.
    const int designWidths[] = {223, 64, 64, 64, 64};
    for (int column = 0; column < ProxyTable::ColumnCount; ++column)
        SGProxy->setColumnWidth(column, designWidths[column]);

    SB = place(new TStatusBar(this), "SB", 0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight);

    Tray = new TTrayIcon(trayFrames(), 500, this);
    Tray->setObjectName(QStringLiteral("Tray"));
}

// Replaces the order in which the controls were created, which Qt would follow otherwise. Each
// call links one neighbour to the next, so the pairs must run from front to back: 17 controls take
// 16 calls.
void TFormStart::orderTabs()
{
    const QList<QWidget *> order = {EKey,
                                    EIP,
                                    EURL,
                                    FRes,
                                    EHostName,
                                    BStartStop,
                                    BAbout,
                                    BExit,
                                    RGTest->button(0),
                                    RGTest->button(1),
                                    RGTest->button(2),
                                    RBEachTest,
                                    RBEndAll,
                                    RBEachTime,
                                    ETimeSave,
                                    UDTimeSave,
                                    SGProxy};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TFormStart::FormCreate()
{
    // Cleared before the settings are read, since reading them may load a list and set it to true.
    FListLoaded = false;
    FIniName = vandrel::settingsFilePath(FExecutable);
    // readSettings dereferences this object, so it must exist by then; FormDestroy writes to the
    // same one and then releases it.
    FIni = std::make_unique<vandrel::ProfileFile>(FIniName);
    readSettings();
    // Follows readSettings, which may have changed the checked button: the interval is open to
    // edits only with "Each".
    setIntervalEnabled(RBEachTime->isChecked());
    setStartStop(&TFormStart::BStartClick, QStringLiteral("Start"));
    // One title for each column, in the order of the table's columns; a new column needs an entry
    // here and in the design widths.
    const char *const columnTitles[] = {"Host name", "Port", "IP", "Proxy", "Time"};
    for (int column = 0; column < ProxyTable::ColumnCount; ++column)
        FProxyModel->setHeaderData(column, Qt::Horizontal, QString::fromLatin1(columnTitles[column]));
    FormResize();
}

// Gives four columns fixed widths and the host column the rest, less 25 pixels. With the table 514
// wide that is 514 - 260 - 25 = 229.
void TFormStart::FormResize()
{
    SB->setPanelWidth(0, 100);
    SGProxy->setColumnWidth(ProxyTable::Port, 40);
    SGProxy->setColumnWidth(ProxyTable::IP, 90);
    SGProxy->setColumnWidth(ProxyTable::Verdict, 90);
    SGProxy->setColumnWidth(ProxyTable::Time, 40);
    SGProxy->setColumnWidth(ProxyTable::Host, SGProxy->width() - (40 + 90 + 90 + 40) - 25);
}

// Runs on every activation of the window; the widths are absolute, so a repeat changes nothing.
void TFormStart::FormActivate()
{
    EKey->resize(KeyUrlActiveWidth, EKey->height());
    EURL->resize(KeyUrlActiveWidth, EURL->height());
}

void TFormStart::FResChange()
{
    LoadList(FRes->text());
}

void TFormStart::BExitClick()
{
    // Goes through closeEvent, as the title bar's close button does.
    close();
}

void TFormStart::BAboutClick()
{
    // Lives for this one click, above this window while it is shown.
    TAboutForm about(this);
    // Blocks here until the dialog is closed, so the local object outlives its use.
    about.exec();
}

// A load ends in one of three ways: refused during a run, with table, flag and status text left
// alone; done, with the status text at 0 of the row count; or failed, with a blank table and a
// message.
void TFormStart::LoadList(const QString &fileName)
{
    if (fileName.isEmpty())
        return;
    try {
        // A run holds the table: the list is not replaced under it.
        if (!FSession->load(fileName))
            return;
        // RunFinished clears this again, so the next Start reads the file anew unless a changed
        // file name has already loaded one.
        FListLoaded = true;
        SB->setPanelText(1, vandrel::progressText(0, FSession->table().rowCount()));
    } catch (const vandrel::ListFileError &) {
        // BStartClick tests this right after its own call of LoadList and then starts no run.
        FListLoaded = false;
        FSession->setTable(ProxyTable::blank());
        showErrorMessage(this, QStringLiteral("Can not find file or Port is not integer"));
        SB->setPanelText(1, vandrel::progressText(0, 0));
    }
}

void TFormStart::SaveList()
{
    // The file named now, which is the one loaded unless the field was
    // emptied since.
    FSession->setOutputFile(FRes->text());
    // A ListFileError is not caught here and passes to the caller.
    FSession->save();
}

bool TFormStart::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    // The event still goes to the base class, which does its own work on activation and dispatches
    // all other events.
    return QWidget::event(event);
}

void TFormStart::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Coming back from the task bar counts as a resize.
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        FormResize();
}

void TFormStart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Has to come before FormResize, which works out the host column from the table's new width.
    alignToEdges();
    FormResize();
}

// Stands in for a layout: the panel keeps its height at the top, the status bar its height at the
// bottom, and the table takes what lies between.
void TFormStart::alignToEdges()
{
    Panel1->resize(width(), Panel1Height);
    SB->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
    SGProxy->setGeometry(0, Panel1Height, width(), height() - Panel1Height - StatusBarHeight);
}
