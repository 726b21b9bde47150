/*
 * Joins the platform's shared configuration folder and a name derived from the program's path; no
 * file is opened or created.
 */
#include "core/settings/settingsname.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vandrel {

QString settingsFileName(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName().toLower();
    const QString exe = QStringLiteral(".exe");
    // Lower case by now, so "Tool.EXE" loses its suffix too.
    if (name.endsWith(exe))
        name.chop(exe.size());
    return name + QStringLiteral(".ini");
}

QString settingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString settingsFilePath(const QString &executablePath)
{
    return QDir(settingsFolder()).filePath(settingsFileName(executablePath));
}

} // namespace vandrel
