#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <stdexcept>

// A benchmark's main: makes what `prepare` gives (kept until the end), then the
// application, runs `run` and turns an error either throws into "NAME: what"
// on standard error and exit status 1.
struct NothingToPrepare
{
    int operator()() const { return 0; }
};

template <typename Application, typename Run, typename Prepare = NothingToPrepare>
int benchMain(const char *name, int &argc, char **argv, Run run, Prepare prepare = {})
{
    try {
        [[maybe_unused]] const auto prepared = prepare();
        const Application app(argc, argv);
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

// For the benchmarks that show the window: the offscreen platform unless one is
// named, and whatever the window reads or writes as settings in a folder of
// its own that starts afresh, never the user's; so are Qt's runtime files when
// the session has no folder for them. The folder lives as long as the result.
inline QTemporaryDir isolateWindow()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/vandrel-bench-settings-XXXXXX"));
    if (!scratch.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()));
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.path()));
    return scratch;
}
