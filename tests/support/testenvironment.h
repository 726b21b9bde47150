#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Every test binary runs with a private XDG_CONFIG_HOME, XDG_RUNTIME_DIR and
// HOME in a fresh temporary folder, set before the application object exists,
// so that no test can read or write the user's own settings. Linking this
// library is enough.
class TestEnvironment
{
public:
    static TestEnvironment &instance();

    // The private folder; tests make their files under it.
    QString path(const QString &name = {}) const;

private:
    TestEnvironment();
    QTemporaryDir dir_;
};

// Writes `bytes` to the named file in the private folder and returns its path.
QString writeTestFile(const QString &name, const QByteArray &bytes);
// A file's bytes, or "<missing>" when it cannot be read.
QByteArray readTestFile(const QString &path);
