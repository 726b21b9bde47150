// The proxy table's context menu and tooltips as the window wires them, and
// the options the menu's dialog sets.

#include "gui/formstart.h"

#include "core/settings/profilefile.h"
#include "gui/errormessage.h"
#include "gui/parallelsdialog.h"
#include "gui/proxytablemenu.h"
#include "gui/rowtooltip.h"

#include <QTableView>

void TFormStart::createTableMenu()
{
    FTableMenu = new TProxyTableMenu(SGProxy, *FSession, this);
    connect(FTableMenu, &TProxyTableMenu::parallelsRequested, this, &TFormStart::MParallelsClick);
    // The direct fetch of the test page is not the window's yet.
    FTableMenu->MFindAddress->setVisible(false);
    FRowTooltip = new TRowTooltip(SGProxy, *FSession, *FRun, this);
}

void TFormStart::MParallelsClick()
{
    // Above this window, which waits for it; the event loop goes on as it is.
    auto *dialog = new TParallelsDialog(FOptions, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { storeOptions(dialog->options()); });
    dialog->open();
}

void TFormStart::storeOptions(const vandrel::Options &options)
{
    FOptions = options;
    if (!FIni)
        return;
    vandrel::writeOptions(*FIni, FOptions);
    try {
        FIni->save();
    } catch (const vandrel::ProfileError &e) {
        showErrorMessage(this, e.message());
    }
}
