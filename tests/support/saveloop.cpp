// Saves one file over and over, small saves one after another, until it is
// killed or has saved ROUNDS times: the list file or the settings file, as
// the program writes them.
//
//   vandrel_saveloop list|settings FILE [ROUNDS]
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
    if (arguments.size() != 3 && arguments.size() != 4) {
        std::fprintf(stderr, "usage: vandrel_saveloop list|settings FILE [ROUNDS]\n");
        return 2;
    }
    const bool list = arguments[1] == QStringLiteral("list");
    const QString &path = arguments[2];
    const quint64 rounds = arguments.size() == 4 ? arguments[3].toULongLong() : 0;
    try {
        vandrel::ProfileFile settings(path);
        for (quint64 round = 0; rounds == 0 || round < rounds; ++round) {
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
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vandrel_saveloop: %s\n", e.what());
        return 1;
    }
}
