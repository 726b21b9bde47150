// Times the main window loading a list file: from the file name set in FRes
// until the table has all the rows and has painted them, for a list of a
// million lines and, for scale, one of a hundred thousand. Reports the peak
// memory of the process before and after.
//
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// The lists and the settings go to temporary folders, removed at the end.

#include "benchmain.h"
#include "core/list/checksession.h"
#include "gui/filenameedit.h"
#include "gui/formstart.h"
#include "gui/proxytablemodel.h"
#include "listgen.h"
#include "paintwatcher.h"
#include "peakmemory.h"
#include "report.h"
#include "timing.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int Runs = 3;
constexpr int PaintTimeoutMs = 60'000;

struct Timing
{
    double textSetMs; // FRes->setText has returned: the list is in the model
    double paintedMs; // the table has painted the new rows
};

QTemporaryDir makeTemporaryDir()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!dir.isValid())
        throw std::runtime_error("cannot create a temporary folder: " + dir.errorString().toStdString());
    return dir;
}

// A list the window cannot read brings up a modal message, which would wait
// for a click for ever; this closes any such box so the run can fail instead.
void closeModalDialogs(QTimer &timer)
{
    QObject::connect(&timer, &QTimer::timeout, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    timer.start(100);
}

Timing timeLoad(TFormStart &form, PaintWatcher &viewport, const QString &fileName, qsizetype lines)
{
    // Start each run from the blank table, so that no run pays for freeing
    // the one before, and with no paint pending.
    form.FRes->clear();
    form.session()->setTable(vandrel::ProxyTable::blank());
    if (!viewport.waitForPaintsAbove(viewport.paintCount(), PaintTimeoutMs))
        throw std::runtime_error("the table did not repaint after a reset");

    Timing timing{};
    QElapsedTimer timer;
    timer.start();
    form.FRes->setText(fileName);
    timing.textSetMs = double(timer.nsecsElapsed()) / 1e6;
    if (form.proxyModel()->rowCount() != lines) {
        throw std::runtime_error(QStringLiteral("the table holds %1 rows, not %2")
                                     .arg(form.proxyModel()->rowCount())
                                     .arg(lines)
                                     .toStdString());
    }
    if (!viewport.waitForPaintsAbove(viewport.paintCount(), PaintTimeoutMs))
        throw std::runtime_error("the table did not paint the loaded list");
    timing.paintedMs = double(timer.nsecsElapsed()) / 1e6;
    return timing;
}

void report(const QString &heading, const std::vector<Timing> &timings)
{
    std::vector<double> textSet, painted;
    for (const Timing &t : timings) {
        textSet.push_back(t.textSetMs);
        painted.push_back(t.paintedMs);
    }
    const QString note = QStringLiteral("  (median of %1)").arg(timings.size());
    printHeading(heading);
    printLine(QStringLiteral("FRes->setText returned"), milliseconds(median(textSet)) + note);
    printLine(QStringLiteral("table painted"), milliseconds(median(painted)) + note);
}

int run()
{
    const QTemporaryDir lists = makeTemporaryDir();
    const QString small = lists.filePath(QStringLiteral("list-100k.txt"));
    const QString large = lists.filePath(QStringLiteral("list-1m.txt"));
    constexpr qsizetype SmallLines = 100'000;
    constexpr qsizetype LargeLines = 1'000'000;
    writeGeneratedList(small, SmallLines);
    writeGeneratedList(large, LargeLines);

    QTimer modalGuard;
    closeModalDialogs(modalGuard);

    TFormStart form;
    auto *viewport = new PaintWatcher(form.SGProxy->viewport());
    form.show();
    if (!viewport->waitForPaintsAbove(0, PaintTimeoutMs))
        throw std::runtime_error("the window did not paint its table");

    printHeading(QStringLiteral("Window (platform %1)").arg(QApplication::platformName()));
    printLine(QStringLiteral("peak memory before load"), mebibytes(peakMemoryBytes()));

    std::vector<Timing> smallRuns, largeRuns;
    for (int i = 0; i < Runs; ++i) {
        smallRuns.push_back(timeLoad(form, *viewport, small, SmallLines));
        largeRuns.push_back(timeLoad(form, *viewport, large, LargeLines));
    }
    report(QStringLiteral("Load 100,000 lines"), smallRuns);
    report(QStringLiteral("Load 1,000,000 lines"), largeRuns);

    printHeading(QStringLiteral("Memory"));
    printLine(QStringLiteral("peak memory after load"), mebibytes(peakMemoryBytes()));
    printLine(QStringLiteral("ProxyTable::memoryUsed()"), mebibytes(form.proxyModel()->table().memoryUsed()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return benchMain<QApplication>("bench_window", argc, argv, run, isolateWindow);
}
