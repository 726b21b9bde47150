// Times the core's load and save of a million-line list file against cut and
// cp doing the same amount of reading and writing on the same file, and
// reports the memory the load and save took.
//
//   bench_listfile [LIST_FILE]
//
// Without an argument the list is generated in a temporary folder. Every file
// written goes to a temporary folder, which is removed at the end.

#include "command.h"
#include "core/list/listfile.h"
#include "listgen.h"
#include "peakmemory.h"
#include "report.h"
#include "timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include <unistd.h>

using vandrel::ProxyTable;

namespace {

constexpr qsizetype GeneratedLines = 1'000'000;
constexpr int Runs = 5;
constexpr double TargetRatio = 3.0;
constexpr double MemoryRatio = 1.5;
constexpr qint64 ZerosSize = qint64(1) << 30;

// Takes `path` to the disk, as a save does before it renames.
void syncFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || ::fsync(file.handle()) != 0)
        throw std::runtime_error("cannot sync " + path.toStdString());
}

QString runsNote(double ms)
{
    return milliseconds(ms) + QStringLiteral("  (median of %1)").arg(Runs);
}

int run(const QStringList &arguments)
{
    if (arguments.size() > 2) {
        std::fprintf(stderr, "usage: bench_listfile [LIST_FILE]\n");
        return 2;
    }

    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder: " + folder.errorString().toStdString());

    // First, while the peak is still low: a large file that is no list (a
    // disk image picked by mistake) is refused after its first chunk.
    {
        const QString zeros = folder.filePath(QStringLiteral("zeros.img"));
        QFile image(zeros);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(ZerosSize))
            throw std::runtime_error("cannot make " + zeros.toStdString());
        image.close();
        printHeading(QStringLiteral("A file that is no list"));
        printLine(QStringLiteral("size"), mebibytes(ZerosSize));
        const std::optional<qint64> peakBefore = peakMemoryBytes();
        const double refuseMs = timeMs([&] {
            try {
                (void)vandrel::readProxyList(zeros);
            } catch (const vandrel::ListFileError &) {
                return;
            }
            throw std::runtime_error("a file of zeros was taken for a list");
        });
        printLine(QStringLiteral("refused in"), milliseconds(refuseMs));
        printLine(QStringLiteral("peak memory before"), mebibytes(peakBefore));
        printLine(QStringLiteral("peak memory after"), mebibytes(peakMemoryBytes()));
        QFile::remove(zeros);
    }

    printHeading(QStringLiteral("List file"));
    QString listPath;
    if (arguments.size() == 2) {
        listPath = arguments[1];
    } else {
        listPath = folder.filePath(QStringLiteral("list.txt"));
        const double ms = timeMs([&] { writeGeneratedList(listPath, GeneratedLines); });
        printLine(QStringLiteral("generated in"), milliseconds(ms));
    }
    printLine(QStringLiteral("path"), QDir::toNativeSeparators(listPath));
    printLine(QStringLiteral("size"), mebibytes(QFileInfo(listPath).size()));
    printLine(QStringLiteral("peak memory before load"), mebibytes(peakMemoryBytes()));

    // Load and baseline take turns, so that both see the same state of the
    // file cache and of the machine.
    const Command cut(QStringLiteral("cut"), {QStringLiteral("-f1,2"), listPath});
    ProxyTable table;
    std::vector<double> loadMs, cutMs;
    for (int i = 0; i < Runs; ++i) {
        table = ProxyTable(); // the last load's table is not held twice
        loadMs.push_back(timeMs([&] { table = vandrel::readProxyList(listPath); }));
        cutMs.push_back(timeMs([&] { cut.run(); }));
    }
    const double load = median(loadMs);
    const double cutBaseline = median(cutMs);

    printHeading(QStringLiteral("Load"));
    printLine(QStringLiteral("rows"), QString::number(table.rowCount()));
    printLine(QStringLiteral("core readProxyList"), runsNote(load));
    printLine(QStringLiteral("cut -f1,2 FILE > null"), runsNote(cutBaseline));
    printLine(QStringLiteral("core / cut"), ratio(load, cutBaseline, TargetRatio));

    // Both write a new file in the temporary folder, so both land on the
    // same file system.
    const QString savedPath = folder.filePath(QStringLiteral("saved.txt"));
    const QString copiedPath = folder.filePath(QStringLiteral("copied.txt"));
    const Command cp(QStringLiteral("cp"), {listPath, copiedPath});
    std::vector<double> saveMs, cpMs, syncMs, formatMs;
    for (int i = 0; i < Runs; ++i) {
        QFile::remove(savedPath);
        QFile::remove(copiedPath);
        saveMs.push_back(timeMs([&] { vandrel::writeProxyList(savedPath, table); }));
        cpMs.push_back(timeMs([&] { cp.run(); }));
        // What the save does besides: the copy taken to the disk.
        syncMs.push_back(cpMs.back() + timeMs([&] { syncFile(copiedPath); }));
        formatMs.push_back(timeMs([&] { (void)vandrel::formatProxyList(table); }));
    }
    const double save = median(saveMs);
    const double cpBaseline = median(cpMs);

    // cp leaves its copy in the page cache; the save waits until the disk
    // has it (fsync), so that a crash right after it still finds the list.
    printHeading(QStringLiteral("Save (the core's save includes an fsync, cp's copy has none)"));
    printLine(QStringLiteral("core writeProxyList"), runsNote(save));
    printLine(QStringLiteral("  of which formatProxyList"), runsNote(median(formatMs)));
    printLine(QStringLiteral("cp FILE OTHER"), runsNote(cpBaseline));
    printLine(QStringLiteral("core / cp"), ratio(save, cpBaseline, TargetRatio));
    printLine(QStringLiteral("cp FILE OTHER, then fsync OTHER"), runsNote(median(syncMs)));
    printLine(QStringLiteral("saved file size"), mebibytes(QFileInfo(savedPath).size()));

    printHeading(QStringLiteral("Memory"));
    printLine(QStringLiteral("peak memory after load and save"), mebibytes(peakMemoryBytes()));
    printLine(QStringLiteral("ProxyTable::memoryUsed()"), mebibytes(table.memoryUsed()));
    printLine(QStringLiteral("list file size"), mebibytes(QFileInfo(listPath).size()));
    printLine(QStringLiteral("table / list file"),
              ratio(double(table.memoryUsed()), double(QFileInfo(listPath).size()), MemoryRatio));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    try {
        return run(QCoreApplication::arguments());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_listfile: %s\n", e.what());
        return 1;
    }
}
