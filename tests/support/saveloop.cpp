// Saves one file over and over, small saves one after another, until it is
// killed: the list file or the settings file, as the program writes them.
//
//   vandrel_saveloop list|settings FILE
//
// Prints "saving" once the first save is done.

#include "core/list/listfile.h"
#include "core/settings/profilefile.h"
#include "killloop.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: vandrel_saveloop list|settings FILE\n");
        return 2;
    }
    const bool list = arguments[1] == QStringLiteral("list");
    const QString &path = arguments[2];
    try {
        vandrel::ProfileFile settings(path);
        for (quint64 round = 0;; ++round) {
            if (list) {
                vandrel::writeProxyList(path, vandrel::parseProxyList(killLoopList(int(round % 2))));
            } else {
                settings.writeString(QStringLiteral("Data"), QStringLiteral("Key"), QString::number(round % 2));
                settings.save();
            }
            if (round == 0) {
                std::puts("saving");
                std::fflush(stdout);
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vandrel_saveloop: %s\n", e.what());
        return 1;
    }
}
