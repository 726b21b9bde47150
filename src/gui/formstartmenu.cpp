// The proxy table's context menu and tooltips as the window wires them, and
// the options the menu's dialog sets.

#include "gui/formstart.h"

#include "core/settings/profilefile.h"
#include "gui/errormessage.h"
#include "gui/findaddress.h"
#include "gui/parallelsdialog.h"
#include "gui/proxytablemenu.h"
#include "gui/rowtooltip.h"

#include <QLineEdit>
#include <QTableView>

void TFormStart::createTableMenu()
{
    FTableMenu = new TProxyTableMenu(SGProxy, *FSession, this);
    connect(FTableMenu, &TProxyTableMenu::parallelsRequested, this, &TFormStart::MParallelsClick);
    FFindAddress = new TFindAddress(this, EIP, this);
    connect(FTableMenu, &TProxyTableMenu::findAddressRequested, this, &TFormStart::MFindAddressClick);
    connect(FFindAddress, &TFindAddress::busyChanged, FTableMenu, &TProxyTableMenu::setFindBusy);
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

void TFormStart::MFindAddressClick()
{
    // The test page as a run would fetch it, given the time a probe is.
    vandrel::DirectFetchRequest request;
    request.url = EURL->text();
    request.key = EKey->text().toUtf8();
    request.connectTimeout = std::chrono::seconds(FOptions.timeoutSeconds);
    request.timeout = std::chrono::seconds(FOptions.timeoutSeconds);
    request.findAddress = true;
    FFindAddress->start(request);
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
