#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The two lists vandrel_saveloop saves in turn; after any kill the file holds
// one of them as it stands on disk.
QByteArray killLoopList(int which);

struct KillLoopResult
{
    int rounds = 0;
    int leftovers = 0;  // rounds that left the save's temporary file behind
    QStringList faults; // what went wrong, round by round
};

// Starts `program` (vandrel_saveloop) on `path` `rounds` times and kills it
// at a random moment of its saves each time. After each kill the file must
// hold one whole save, and the only other file in its folder may be one
// temporary file of a save (the one the kill interrupted; the next save
// removes it).
KillLoopResult killDuringSaves(const QString &program, const QString &kind, const QString &path, int rounds);
