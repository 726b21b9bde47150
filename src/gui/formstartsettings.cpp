// The window's inputs as kept in the settings file between starts.

#include "gui/formstart.h"

#include "core/profilefile.h"
#include "gui/errormessage.h"
#include "gui/filenameedit.h"
#include "gui/radiogroup.h"

#include <QLineEdit>
#include <QRadioButton>

namespace {

// Where the settings live in their file.
const QString SettingsSection = QStringLiteral("Data");

// Checking a radio button unchecks its siblings. Unchecking one leaves them
// as they are, which may leave none checked: an auto-exclusive button will
// not let go of its check, so it stops being one for the moment.
void setRadioChecked(QRadioButton *button, bool checked)
{
    if (checked) {
        button->setChecked(true);
        return;
    }
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

} // namespace

void TFormStart::readSettings()
{
    // Each value goes into its control before the next is read: the radio
    // buttons settle ties in reading order, and a list file name loads the
    // list at once.
    const vandrel::ProfileFile &ini = *FIni;
    EURL->setText(ini.readString(SettingsSection, QStringLiteral("URL"), QStringLiteral("http://")));
    EKey->setText(ini.readString(SettingsSection, QStringLiteral("Key"), QString()));
    EIP->setText(ini.readString(SettingsSection, QStringLiteral("IP"), QString()));
    EHostName->setText(ini.readString(SettingsSection, QStringLiteral("HostName"), QString()));
    FRes->setText(ini.readString(SettingsSection, QStringLiteral("File"), QString()));
    RGTest->setItemIndex(ini.readInteger(SettingsSection, QStringLiteral("Test"), 0));
    setRadioChecked(RBEachTest, ini.readBool(SettingsSection, QStringLiteral("EachTest"), true));
    setRadioChecked(RBEndAll, ini.readBool(SettingsSection, QStringLiteral("EndAll"), false));
    setRadioChecked(RBEachTime, ini.readBool(SettingsSection, QStringLiteral("EachTime"), false));
}

void TFormStart::FormDestroy()
{
    if (!FIni)
        return;
    vandrel::ProfileFile &ini = *FIni;
    ini.writeString(SettingsSection, QStringLiteral("URL"), EURL->text());
    ini.writeString(SettingsSection, QStringLiteral("Key"), EKey->text());
    ini.writeString(SettingsSection, QStringLiteral("IP"), EIP->text());
    ini.writeString(SettingsSection, QStringLiteral("HostName"), EHostName->text());
    ini.writeString(SettingsSection, QStringLiteral("File"), FRes->text());
    ini.writeInteger(SettingsSection, QStringLiteral("Test"), RGTest->itemIndex());
    ini.writeBool(SettingsSection, QStringLiteral("EachTest"), RBEachTest->isChecked());
    ini.writeBool(SettingsSection, QStringLiteral("EndAll"), RBEndAll->isChecked());
    ini.writeBool(SettingsSection, QStringLiteral("EachTime"), RBEachTime->isChecked());
    // All nine keys in one step. A failure is told, and the program ends as
    // it would have.
    try {
        ini.save();
    } catch (const vandrel::ProfileError &e) {
        showErrorMessage(this, e.message());
    }
    FIni.reset();
}
