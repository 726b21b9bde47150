#pragma once

#include <QString>

namespace vandrel {

// The settings file's name, taken from the running program's file name in
// lower case: "vandrel.exe" gives "vandrel.ini", a name without ".exe", as
// programs have them here, gets ".ini" appended ("vandrel" gives
// "vandrel.ini").
QString settingsFileName(const QString &executablePath);

// The user's folder for settings: $XDG_CONFIG_HOME, else ~/.config, or the
// platform's own place where it has another.
QString settingsFolder();

// The settings file of the given program in the settings folder.
QString settingsFilePath(const QString &executablePath);

} // namespace vandrel
