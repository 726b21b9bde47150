/*
 * Points HOME and the XDG variables at folders in a fresh temporary directory before main() runs.
 * One shared instance owns that directory. The file helper for writing resolves names through it,
 * while the reading one takes a full path.
 */
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

TestEnvironment &TestEnvironment::instance()
{
    // Built on first use, so another static initialiser that calls in before setUpEnvironment
    // still finds the folder ready.
    static TestEnvironment env;
    return env;
}

TestEnvironment::TestEnvironment()
    : dir_(QDir::tempPath() + QStringLiteral("/vandrel-test-XXXXXX"))
{
    if (!dir_.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder for the test\n");
        std::abort();
    }
    const QByteArray root = QFile::encodeName(dir_.path());
    QDir(dir_.path()).mkpath(QStringLiteral("config"));
    QDir(dir_.path()).mkpath(QStringLiteral("home"));
    QDir(dir_.path()).mkpath(QStringLiteral("runtime"));
    // The XDG specification wants the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("HOME", root + "/home");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
}

QString TestEnvironment::path(const QString &name) const
{
    return name.isEmpty() ? dir_.path() : dir_.filePath(name);
}

// Replaces an existing file; a failed open or short write ends the test binary through qFatal.
QString writeTestFile(const QString &name, const QByteArray &bytes)
{
    const QString file = TestEnvironment::instance().path(name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(file));
    return file;
}

QByteArray readTestFile(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    // An empty file gives empty bytes, which differ from "<missing>".
    return in.readAll();
}

namespace {
// Runs while the test binary starts, before main().
void setUpEnvironment()
{
    TestEnvironment::instance();
}
Q_CONSTRUCTOR_FUNCTION(setUpEnvironment)
} // namespace
