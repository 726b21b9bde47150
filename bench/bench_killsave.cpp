// Kills a program that does nothing but save, at random moments, many times
// over, for the list file and for the settings file, and counts what the
// kills left: the file must always hold one whole save, and at most the
// save's own temporary file may lie beside it.
//
//   bench_killsave [ROUNDS]

#include "core/system/filereplace.h"
#include "killloop.h"
#include "report.h"
#include "timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int rounds = arguments.size() > 1 ? arguments[1].toInt() : 400;
    const QString program = QStringLiteral(VANDREL_SAVELOOP_PROGRAM);
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid() || rounds < 1) {
        std::fprintf(stderr, "usage: bench_killsave [ROUNDS]\n");
        return 2;
    }

    int faults = 0;
    for (const QString &kind : {QStringLiteral("list"), QStringLiteral("settings")}) {
        printHeading(QStringLiteral("Kills during saves of the %1 file").arg(kind));
        // A folder each: the check looks at everything beside the file.
        QDir(folder.path()).mkdir(kind);
        const QString path = folder.filePath(kind + QStringLiteral("/") + kind + QStringLiteral(".file"));
        KillLoopResult result;
        const double ms = timeMs([&] { result = killDuringSaves(program, kind, path, rounds); });
        printLine(QStringLiteral("rounds"), QString::number(result.rounds));
        printLine(QStringLiteral("took"), milliseconds(ms));
        printLine(QStringLiteral("left the temporary file"), QString::number(result.leftovers));
        printLine(QStringLiteral("faults (should be 0)"), QString::number(result.faults.size()));
        for (const QString &fault : std::as_const(result.faults))
            printLine(QStringLiteral("  fault"), fault);
        faults += int(result.faults.size());
    }
    return faults == 0 ? 0 : 1;
}
