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

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cstdio>

using namespace vandrel;
using namespace vandrel::serve;

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "vandrel-serve: %s\n", qPrintable(text));
    std::fflush(stderr);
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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandrel-serve"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    const ServeOptions options = parseServeOptions(QCoreApplication::arguments());
    if (options.exitStatus)
        return *options.exitStatus;

    std::optional<AuthFile> auth;
    if (!options.authFile.isEmpty()) {
        QString error;
        auth = AuthFile::read(options.authFile, &error);
        if (!auth) {
            say(error);
            return 1;
        }
    }

    UpstreamPool pool(options.rotation, options.rotateEvery);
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

    const auto address = [](const ListenAddress &a, quint16 port) {
        return QStringLiteral("%1:%2")
            .arg(a.ipv6 ? QLatin1Char('[') + QString::fromLatin1(a.host) + QLatin1Char(']')
                        : QString::fromLatin1(a.host))
            .arg(port);
    };
    say(QStringLiteral("HTTP proxy on %1").arg(address(options.listen, server.httpPort())));
    if (options.socksListen)
        say(QStringLiteral("SOCKS5 proxy on %1").arg(address(*options.socksListen, server.socksPort())));
    if (options.metrics)
        say(QStringLiteral("metrics on http://%1/metrics").arg(address(*options.metrics, server.metricsPort())));

    // A closed standard output must not end the server; SIGINT and SIGTERM
    // end it from the event loop.
    ignoreWriteSignals();
    const int stop = watchStopSignals(false);
    if (stop < 0) {
        say(QStringLiteral("cannot watch for signals"));
        return 1;
    }
    QSocketNotifier stopNotifier(qintptr(stop), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return app.exec();
}
