/*
 * Derives a program's settings path from its own file name and the platform's configuration
 * folder, without touching the file itself.
 */
#include "settingsname.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vandrel {

QString SettingsFileName(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName().toLower();
    const QString exe = QStringLiteral(".exe");
    // The suffix test follows toLower(), so "Tool.EXE" gives "tool.ini".
    if (name.endsWith(exe))
        name.chop(exe.size());
    return name + QStringLiteral(".ini");
}

QString SettingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SettingsFilePath(const QString &executablePath)
{
    return QDir(SettingsFolder()).filePath(SettingsFileName(executablePath));
}

} // namespace vandrel
