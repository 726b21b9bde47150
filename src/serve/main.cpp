#include "core/check/probe.h"
#include "core/list/listfile.h"
#include "core/net/proxytunnel.h"
#include "core/settings/profilefile.h"
#include "core/settings/settings.h"
#include "core/settings/settingsname.h"
#include "core/system/platform.h"
#include "core/system/socketwatcher.h"
#include "core/version.h"
#include "history/historyerror.h"
#include "serve/authfile.h"
#include "serve/historypool.h"
#include "serve/poolfile.h"
#include "serve/recheck.h"
#include "serve/serveoptions.h"
#include "serve/serveserver.h"
#include "serve/socketio.h"
#include "serve/upstreampool.h"
#include "serve/workerchannel.h"
#include "serve/workerpool.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

using namespace vandrel;
using namespace vandrel::serve;

namespace {

// "worker N: " in a worker process's messages.
QString messagePrefix;

void say(const QString &text)
{
    std::fprintf(stderr, "vandrel-serve: %s\n", qPrintable(messagePrefix + text));
    std::fflush(stderr);
}

QString addressText(const ListenAddress &a, quint16 port)
{
    return QStringLiteral("%1:%2")
        .arg(a.ipv6 ? QLatin1Char('[') + QString::fromLatin1(a.host) + QLatin1Char(']') : QString::fromLatin1(a.host))
        .arg(port);
}

void sayListening(const ServeOptions &options, quint16 http, quint16 socks, quint16 metrics)
{
    say(QStringLiteral("HTTP proxy on %1").arg(addressText(options.listen, http)));
    if (options.socksListen)
        say(QStringLiteral("SOCKS5 proxy on %1").arg(addressText(*options.socksListen, socks)));
    if (options.metrics)
        say(QStringLiteral("metrics on http://%1/metrics").arg(addressText(*options.metrics, metrics)));
}

// The stop signals, from the event loop; -1 (said) when they cannot be
// watched.
int watchStops()
{
    // A closed standard output must not end the server.
    ignoreWriteSignals();
    const int stop = watchStopSignals(false);
    if (stop < 0)
        say(QStringLiteral("cannot watch for signals"));
    return stop;
}

// Several workers: this process starts them, keeps them running and
// serves the metrics; they serve the clients. The pool is read here once
// first, so that a pool that cannot be read ends the program as it does
// with one process.
int supervise(QCoreApplication &app, const ServeOptions &options, int count)
{
    try {
        if (options.fromHistory.isEmpty())
            PoolFile(options.pool, options.all).load();
        else
            HistoryPool(options.fromHistory, options.historyFilter, options.historyReread).load();
    } catch (const ListFileError &e) {
        say(e.message());
        return 1;
    } catch (const history::HistoryError &e) {
        say(e.message());
        return 1;
    }
    WorkerPool workers(options, QCoreApplication::arguments(), count);
    QObject::connect(&workers, &WorkerPool::message, &workers, &say);
    QObject::connect(&workers, &WorkerPool::finished, &app, &QCoreApplication::exit);
    const int stop = watchStops();
    if (stop < 0)
        return 1;
    QString error;
    if (!workers.start(&error)) {
        say(error);
        return 1;
    }
    say(QStringLiteral("%1 worker processes").arg(count));
    sayListening(options, workers.httpPort(), workers.socksPort(), workers.metricsPort());
    QSocketNotifier stopNotifier(qintptr(stop), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &workers, [&] {
        takeStopSignal();
        workers.stop();
    });
    return app.exec();
}

QString poolSummary(const PoolContents &contents, const QString &fileName)
{
    QString text = QStringLiteral("pool: %1 upstreams from %2").arg(contents.entries.size()).arg(fileName);
    if (contents.filteredOut > 0)
        text += QStringLiteral(" (%1 of %2 left out by the filters)").arg(contents.filteredOut).arg(contents.lines);
    if (contents.unverdicted > 0)
        text += QStringLiteral(" (%1 without a verdict left out; --all takes them)").arg(contents.unverdicted);
    if (contents.unusable > 0)
        text += QStringLiteral(" (%1 no usable proxy)").arg(contents.unusable);
    return text;
}

// The test page of the checks: the command line's, else the window's
// settings'.
std::optional<ProbeInput> checkInput(const ServeOptions &options)
{
    ProbeInput input;
    std::optional<Settings> settings;
    const QString path = settingsFilePath(QStringLiteral("vandrel"));
    if (!options.noSettings && QFileInfo::exists(path))
        settings = readSettings(ProfileFile(path));
    input.url = options.url.value_or(settings ? settings->url : QString());
    input.key = options.key.value_or(settings ? settings->key : QString()).toUtf8();
    input.proxyCaCertificates = options.proxyCaFile;
    if (!isHttpUrl(input.url) || input.key.isEmpty())
        return std::nullopt;
    return input;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event loop rather than GLib's: a wake-up of the loop (every
    // posted event: a session deleted later, a queued signal) is then one
    // write to its event descriptor for any number posted in a turn, not one
    // each. The workers are started with this environment too.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandrel-serve"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    const std::optional<WorkerRole> role = takeWorkerRole();
    ServeOptions options = parseServeOptions(QCoreApplication::arguments());
    if (options.exitStatus)
        return *options.exitStatus;
    if (role) {
        // A worker: it ends with the process that started it, serves on
        // the sockets it was given and leaves the metrics to it; the limits
        // on connections are shared out among the workers.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != pid_t(role->parent))
            return 1;
        // Started as /proc/self/exe (the binary the parent runs, even once
        // an upgrade has replaced the file), it would show as "exe" in ps
        // and top.
        prctl(PR_SET_NAME, "vandrel-serve");
        messagePrefix = QStringLiteral("worker %1: ").arg(role->index);
        const int count = workerCount(options);
        options.worker.index = role->index;
        options.worker.http = role->http;
        options.worker.socks = role->socks;
        options.metrics.reset();
        options.maxConnections = (options.maxConnections + count - 1) / count;
        options.maxPerClient = (options.maxPerClient + count - 1) / count;
    }

    std::optional<AuthFile> auth;
    if (!options.authFile.isEmpty()) {
        QString error;
        auth = AuthFile::read(options.authFile, &error);
        if (!auth) {
            say(error);
            return 1;
        }
    }

    if (!role) {
        if (const int count = workerCount(options); count > 1)
            return supervise(app, options, count);
    }

    UpstreamPool pool(options.rotation, options.rotateEvery);
    // Sessions stay on one upstream in every worker.
    pool.setSessionsByHash(role.has_value());
    // Said when the entries change: a history is read again on a schedule.
    QList<QByteArray> entryKeys;
    bool first = true;
    const auto usePool = [&](const PoolContents &contents, const QString &source) {
        const std::vector<UpstreamRef> back =
            pool.replace(contents.entries, contents.fresh ? &*contents.fresh : nullptr);
        QList<QByteArray> keys;
        for (const auto &[key, entry] : contents.entries)
            keys += key;
        if (first || !contents.fresh || keys != entryKeys)
            say(poolSummary(contents, source));
        first = false;
        entryKeys = std::move(keys);
        for (const UpstreamRef &upstream : back)
            say(QStringLiteral("upstream %1 is back: %2")
                    .arg(QString::fromLatin1(upstream->name),
                         contents.fresh ? QStringLiteral("a newer probe in the history")
                                        : QStringLiteral("the pool file was written again")));
    };
    const auto keepPool = [](const QString &message) { say(message + QStringLiteral("; the pool stays as it was")); };
    std::unique_ptr<PoolFile> poolFile;
    std::unique_ptr<HistoryPool> historyPool;
    if (options.fromHistory.isEmpty()) {
        poolFile = std::make_unique<PoolFile>(options.pool, options.all);
        try {
            usePool(poolFile->load(), options.pool);
        } catch (const ListFileError &e) {
            say(e.message());
            return 1;
        }
        QObject::connect(poolFile.get(), &PoolFile::changed, &pool,
                         [&](const PoolContents &contents) { usePool(contents, options.pool); });
        QObject::connect(poolFile.get(), &PoolFile::unreadable, &pool, keepPool);
        poolFile->watch();
    } else {
        historyPool = std::make_unique<HistoryPool>(options.fromHistory, options.historyFilter, options.historyReread);
        try {
            usePool(historyPool->load(), historyPool->display());
        } catch (const history::HistoryError &e) {
            say(e.message());
            return 1;
        }
        QObject::connect(historyPool.get(), &HistoryPool::changed, &pool,
                         [&](const PoolContents &contents) { usePool(contents, historyPool->display()); });
        QObject::connect(historyPool.get(), &HistoryPool::unreadable, &pool, keepPool);
        historyPool->watch();
    }

    // Every allowed connection has a client side and an upstream side.
    if (!raiseOpenFileLimit(2 * qint64(options.maxConnections) + 64))
        say(QStringLiteral("warning: the limit on open files is below what the connections need"));

    const std::shared_ptr<CurlMulti> multi = ProxyTunnel::newMulti();
    const auto watcher = std::make_shared<SocketWatcher>();
    ServeServer server(options, pool, multi, watcher, auth ? &*auth : nullptr);
    QString error;
    if (!server.listen(&error)) {
        say(error);
        return 1;
    }
    QObject::connect(&pool, &UpstreamPool::takenOut, &pool, [](const UpstreamRef &upstream) {
        say(QStringLiteral("upstream %1 taken out").arg(QString::fromLatin1(upstream->name)));
    });

    std::unique_ptr<Rechecker> rechecker;
    if (const std::optional<ProbeInput> input = checkInput(options)) {
        rechecker = std::make_unique<Rechecker>(pool, multi, *input, options.recheck, options.connectTimeout);
        QObject::connect(rechecker.get(), &Rechecker::broughtBack, [](const UpstreamRef &upstream) {
            say(QStringLiteral("upstream %1 is back").arg(QString::fromLatin1(upstream->name)));
        });
    } else {
        say(QStringLiteral("warning: no test page (-u and -k, or the settings'): upstreams taken out come back only "
                           "when the pool file is written again"));
    }

    std::unique_ptr<WorkerChannel> channel;
    if (role) {
        channel = std::make_unique<WorkerChannel>(role->control, [&server] { return server.metrics(); });
        QObject::connect(channel.get(), &WorkerChannel::parentGone, &app, &QCoreApplication::quit);
    } else {
        sayListening(options, server.httpPort(), server.socksPort(), server.metricsPort());
    }

    // SIGINT and SIGTERM end it from the event loop. A worker leaves SIGINT
    // (a terminal's Ctrl-C goes to every process of the group) to the
    // process that started it, which ends the workers itself.
    const int stop = watchStops();
    if (stop < 0)
        return 1;
    if (role)
        std::signal(SIGINT, SIG_IGN);
    QSocketNotifier stopNotifier(qintptr(stop), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return app.exec();
}
