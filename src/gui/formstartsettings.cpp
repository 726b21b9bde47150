// The window's inputs as kept in the settings file between starts.

#include "gui/formstart.h"

#include "core/settings/options.h"
#include "core/settings/profilefile.h"
#include "core/settings/settings.h"
#include "gui/errormessage.h"
#include "gui/filenameedit.h"
#include "gui/radiogroup.h"

#include <QLineEdit>
#include <QRadioButton>

namespace {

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

vandrel::Settings TFormStart::settings() const
{
    vandrel::Settings s;
    s.url = EURL->text();
    s.key = EKey->text();
    s.ip = EIP->text();
    s.hostName = EHostName->text();
    s.file = FRes->text();
    s.test = RGTest->itemIndex();
    using When = vandrel::SavePolicy::When;
    s.save = RBEachTest->isChecked() ? When::EachTest
        : RBEndAll->isChecked()      ? When::EndAll
        : RBEachTime->isChecked()    ? When::EachTime
                                     : When::TimedSavesOnly;
    return s;
}

void TFormStart::applySettings(const vandrel::Settings &s)
{
    // In the settings file's order: a list file name loads the list at once.
    EURL->setText(s.url);
    EKey->setText(s.key);
    EIP->setText(s.ip);
    EHostName->setText(s.hostName);
    FRes->setText(s.file);
    RGTest->setItemIndex(s.test);
    using When = vandrel::SavePolicy::When;
    setRadioChecked(RBEachTest, s.save == When::EachTest);
    setRadioChecked(RBEndAll, s.save == When::EndAll);
    setRadioChecked(RBEachTime, s.save == When::EachTime || s.save == When::EachTimeAndEnd);
}

void TFormStart::readSettings()
{
    applySettings(vandrel::readSettings(*FIni));
    FOptions = vandrel::readOptions(*FIni);
}

void TFormStart::FormDestroy()
{
    if (!FIni)
        return;
    vandrel::writeSettings(*FIni, settings());
    vandrel::writeOptions(*FIni, FOptions);
    // All nine keys in one step. A failure is told, and the program ends as
    // it would have.
    try {
        FIni->save();
    } catch (const vandrel::ProfileError &e) {
        showErrorMessage(this, e.message());
    }
    FIni.reset();
}
