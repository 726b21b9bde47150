#include "core/system/platform.h"
#include "core/version.h"
#include "gui/formstart.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    // Room for as many sockets as the system lets the user have.
    vandrel::raiseOpenFileLimit();
    // A save past the file-size limit fails with its reason, not by a signal.
    vandrel::ignoreWriteSignals();
    QApplication app(argc, argv);
    // The application's title. No display name is set: on some platforms Qt
    // would append it to every window caption.
    QApplication::setApplicationName(QStringLiteral("Vandrel"));
    QApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vandrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vandrel.png")));

    TFormStart form;
    form.show();
    return QApplication::exec();
}
