/*
 * Kills a saving program over and over and checks what each kill leaves on disk. A round starts
 * the saver, waits for its first output, kills it within a few milliseconds, then checks the
 * folder's files and the saved file's bytes. Faults are collected as text and the loop goes on,
 * except when the saver does not start saving, which ends it.
 */
#include "killloop.h"

#include "core/list/listfile.h"
#include "core/system/filereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <chrono>
#include <thread>

QByteArray killLoopList(int which)
{
    QByteArray text;
    // The lists differ in length as well as content, 200 lines of 18 or of 20 bytes, so a cut-off
    // or mixed file equals neither.
    for (int i = 0; i < 200; ++i)
        text += (which == 0 ? "a.example\t80" : "b.example\t3128") + QByteArray("\t\t\t\t\r\n");
    return text;
}

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An unreadable file gives text that isWholeSave() accepts for no kind, so it is reported as a
    // fault.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool isWholeSave(const QString &kind, const QByteArray &bytes)
{
    if (kind == QStringLiteral("list"))
        return bytes == killLoopList(0) || bytes == killLoopList(1);
    return bytes == "[Data]\nKey=0\n" || bytes == "[Data]\nKey=1\n";
}

} // namespace

KillLoopResult killDuringSaves(const QString &program, const QString &kind, const QString &path, int rounds)
{
    KillLoopResult result;
    const QFileInfo info(path);
    // entryList() matches bare file names, so the folder is cut off the pattern.
    const QString leftovers = QFileInfo(vandrel::replacementPattern(path)).fileName();
    QRandomGenerator &random = *QRandomGenerator::global();
    for (int round = 0; round < rounds; ++round) {
        QProcess saver;
        saver.start(program, {kind, path});
        if (!saver.waitForStarted() || !saver.waitForReadyRead(20000)) {
            result.faults.append(QStringLiteral("round %1: the saver did not start saving").arg(round));
            break;
        }
        // Somewhere in the middle of one of the next saves.
        std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(4)));
        saver.kill();
        // The saver has to be gone before the folder is read, or it could still change it.
        saver.waitForFinished();
        ++result.rounds;

        QStringList unexpected = info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
        unexpected.removeAll(info.fileName());
        const QStringList temporaries = info.dir().entryList({leftovers}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &temporary : temporaries)
            unexpected.removeAll(temporary);
        if (temporaries.size() > 1)
            result.faults.append(QStringLiteral("round %1: left %2 temporaries").arg(round).arg(temporaries.size()));
        if (!temporaries.isEmpty())
            ++result.leftovers;
        if (!unexpected.isEmpty())
            result.faults.append(QStringLiteral("round %1: left %2").arg(round).arg(unexpected.join(u' ')));
        if (!isWholeSave(kind, fileBytes(path)))
            result.faults.append(QStringLiteral("round %1: the file holds no whole save").arg(round));
    }
    return result;
}
