/*
 * Turns the command line of vandrel-serve into a ServeOptions, or into an exit status when the
 * program is to end at once. parseServeOptions declares the options, parses the arguments and then
 * converts the values in an order that counts: the pool's source and --all come before the history
 * filters, the front end addresses before the test for an open proxy. The small converters return
 * a value within its range or throw UsageError, which parseServeOptions catches, reports on
 * standard error and turns into status 2. A caller has to look at exitStatus first: when it is
 * set, the other fields may be half filled.
 */
#include "serve/serveoptions.h"

#include "core/version.h"
#include "history/filtervalues.h"
#include "judge/sockets.h"
#include "serve/socketio.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vandrel::serve {

namespace {

// Thrown by the helpers below and by parseServeOptions, which also catches it, so that a wrong
// value found at any depth ends the parsing in one place. It must not leave parseServeOptions.
struct UsageError
{
    // The bare reason: the catch puts the program's name before it and the hint about --help after
    // it.
    QString message;
};

// Returns an address or throws, never an empty optional: the caller dereferences the result for
// --listen and stores it as it is for the optional front ends.
std::optional<ListenAddress> addressOption(const QString &name, const QString &text)
{
    const std::optional<ListenAddress> address = parseListenAddress(text);
    // Both texts go into one arg() call, so a %1 or %2 that the user typed is not taken for a
    // place marker.
    if (!address)
        throw UsageError{QStringLiteral("--%1 takes ADDRESS:PORT, such as 127.0.0.1:8899 or [::1]:8899, not \"%2\"")
                             .arg(name, text)};
    // The text can have the right form and still give no address to bind to. Trying it here makes
    // that a usage error that names the option, before a socket is opened. Whether the port is
    // free shows only when the server listens.
    if (const BindAddress bind(*address); !bind.isValid())
        throw UsageError{QStringLiteral("--%1: %2").arg(name, bind.errorString())};
    return address;
}

// Takes fractions and rounds to whole milliseconds: "2.5" gives 2500 ms. Both bounds are allowed
// values; with a least of 0.1, as the callers here pass, the result is 100 ms or more, so a
// timeout never rounds down to 0.
std::chrono::milliseconds secondsOption(const QString &name, const QString &text, double least, double most)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < least || seconds > most)
        throw UsageError{QStringLiteral("--%1 takes seconds from %2 to %3").arg(name).arg(least).arg(most)};
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// For whole numbers, both bounds allowed. toInt() clears ok for an empty text, for a fraction such
// as "1.5" and for a number too large for an int, so these get the same message as a value out of
// range.
int countOption(const QString &name, const QString &text, int least, int most)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < least || value > most)
        throw UsageError{QStringLiteral("--%1 takes a whole number from %2 to %3").arg(name).arg(least).arg(most)};
    return value;
}

// The history's filters, which go with --from-history alone.
struct HistoryOptions
{
    // Pointers to the option objects that are local to parseServeOptions, good for the length of
    // the call. The order has to match both the braces that fill the table there and the
    // structured binding in readHistoryFilter: the members have one type, so two of them swapped
    // would still compile and read the wrong option.
    const QCommandLineOption *only, *maxTime, *since, *minUptime, *seenWithin, *onlyCountry, *excludeCountry, *sort,
        *reread;
};

// Expects options.fromHistory and options.all to be set already. Without a history it leaves the
// filter at its defaults and merely refuses the options that would have no effect.
void readHistoryFilter(const QCommandLineParser &parser, const HistoryOptions &table, ServeOptions &options)
{
    const auto &[only, maxTime, since, minUptime, seenWithin, onlyCountry, excludeCountry, sort, reread] = table;
    if (options.fromHistory.isEmpty()) {
        // Asks isSet() and not for a value, because --reread has a default and so has a value even
        // when nobody gave it.
        for (const QCommandLineOption *option :
             {only, maxTime, since, minUptime, seenWithin, onlyCountry, excludeCountry, sort, reread})
            if (parser.isSet(*option))
                throw UsageError{QStringLiteral("--%1 goes with --from-history").arg(option->names().constFirst())};
        return;
    }
    history::PoolFilter &filter = options.historyFilter;
    // The history's own converters report a bad value with FilterValueError. It is turned into a
    // UsageError here, so the caller has one type to catch; a UsageError thrown inside the block
    // passes this catch and goes on up.
    try {
        // What holds without --only: working proxies, or any with --all. A given --only replaces
        // it, and as it narrows what --all widens, the two together are refused.
        filter.last = options.all ? history::LastProbe::Any : history::LastProbe::Working;
        if (parser.isSet(*only)) {
            if (options.all)
                throw UsageError{QStringLiteral("--all takes every proxy and --only some of them: give one")};
            filter.last = history::lastProbeValue(parser.value(*only));
        }
        // Given in milliseconds, unlike the timeouts, which take seconds: 1 up to 180000, which is
        // three minutes.
        if (parser.isSet(*maxTime))
            filter.maxTimeMs = countOption(QStringLiteral("max-time"), parser.value(*maxTime), 1, 180000);
        if (parser.isSet(*since))
            filter.since = history::durationValue(parser.value(*since), QStringLiteral("--since"));
        if (parser.isSet(*minUptime))
            filter.minUptime = history::shareValue(parser.value(*minUptime), QStringLiteral("--min-uptime"));
        if (parser.isSet(*seenWithin))
            filter.seenWithin = history::durationValue(parser.value(*seenWithin), QStringLiteral("--seen-within"));
        // values() collects each use of the option, so --only-country DE --only-country FR passes
        // on both texts, where value() would give the last alone. Without the option the list is
        // empty.
        filter.onlyCountries = history::countryCodes(parser.values(*onlyCountry), QStringLiteral("--only-country"));
        filter.excludeCountries =
            history::countryCodes(parser.values(*excludeCountry), QStringLiteral("--exclude-country"));
        // The text is compared although one word is allowed, so a misspelt order is reported and
        // not silently ignored.
        if (parser.isSet(*sort)) {
            if (parser.value(*sort) != QLatin1String("time"))
                throw UsageError{QStringLiteral("--sort takes time, not \"%1\"").arg(parser.value(*sort))};
            filter.fastestFirst = true;
        }
    } catch (const history::FilterValueError &e) {
        throw UsageError{e.reason()};
    }
    // Read without isSet(): the option's fallback of "60" gives 60000 ms when it was not named.
    options.historyReread = secondsOption(QStringLiteral("reread"), parser.value(*reread), 0.1, 86400);
}

} // namespace

int workerCount(const ServeOptions &options)
{
    // A number from the command line is taken as it is, beyond MaxAutoWorkers too: --workers 32
    // gives 32. The cap is for auto alone.
    if (options.workers > 0)
        return options.workers;
    // Auto on 32 cores gives 8 and on 4 cores 4. The lower bound keeps one worker even if the
    // count of cores comes back as 0.
    return std::clamp(availableCores(), 1, MaxAutoWorkers);
}

bool isLoopback(const ListenAddress &address)
{
    return address.ipv6 ? address.host == "::1" : address.host.startsWith("127.");
}

// Takes the whole argument list with the program's name first, as QCommandLineParser expects it.
// Does not throw UsageError to the caller: failure shows in exitStatus.
ServeOptions parseServeOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local rotating proxy: every request to it leaves through one of the working proxies of "
                       "POOL, a list file as vandrel-check writes it (or a list in the loose forms it reads), or of "
                       "a history (--from-history)."));
    parser.addPositionalArgument(QStringLiteral("POOL"),
                                 QStringLiteral("The list of upstream proxies (none with --from-history)."),
                                 QStringLiteral("[POOL]"));
    // Registers an option and returns it as the handle for isSet() and value() further down. A
    // name such as "q,quiet" is split at the comma into a short and a long form. An option with an
    // empty value name is a plain switch that takes no argument.
    const auto option = [&parser](const QString &name, const QString &text, const QString &value = {},
                                  const QString &fallback = {}) {
        QCommandLineOption o(name.split(u','), text, value, fallback);
        parser.addOption(o);
        return o;
    };
    // Having a fallback, its value is never missing, so there is an HTTP front end even when the
    // option is not given. The other two addresses have none and are opened only on request.
    const QCommandLineOption listen = option(QStringLiteral("listen"),
                                             QStringLiteral("The HTTP proxy front end on ADDRESS:PORT (default %1).")
                                                 .arg(QLatin1StringView(defaultServeListen)),
                                             QStringLiteral("ADDRESS:PORT"), QLatin1StringView(defaultServeListen));
    const QCommandLineOption socksListen =
        option(QStringLiteral("socks-listen"), QStringLiteral("A SOCKS5 front end on ADDRESS:PORT as well."),
               QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption auth = option(
        QStringLiteral("auth"),
        QStringLiteral("Clients must give a user and password of FILE (lines user:password) to either front end."),
        QStringLiteral("FILE"));
    const QCommandLineOption allowOpen =
        option(QStringLiteral("allow-open"), QStringLiteral("Listen beyond loopback without --auth: an open proxy."));
    const QCommandLineOption all = option(
        QStringLiteral("all"),
        QStringLiteral("Use every entry of POOL, not only those with a verdict (with --from-history: every proxy of "
                       "the history that passes the other filters, not only those whose last probe worked)."));
    const QCommandLineOption fromHistory =
        option(QStringLiteral("from-history"),
               QStringLiteral("Serve the proxies of the history DB (a SQLite file or a postgresql:// URL, where "
                              "vandrel-check records its probes) that pass the filters below, in place of POOL; "
                              "read again every --reread seconds."),
               QStringLiteral("DB"));
    const QCommandLineOption only = option(
        QStringLiteral("only"),
        QStringLiteral("With --from-history: the proxies whose last probe worked (working, the default), hid your "
                       "address (anonymous, which takes the elite ones too) or also hid that it is a proxy (elite)."),
        QStringLiteral("WHICH"));
    const QCommandLineOption maxTime =
        option(QStringLiteral("max-time"),
               QStringLiteral("With --from-history: a last probe slower than MS milliseconds counts as not working."),
               QStringLiteral("MS"));
    const QCommandLineOption since =
        option(QStringLiteral("since"),
               QStringLiteral(
                   "With --from-history: only the probes of the last DURATION (such as 30m, 12h, 7d; default: all)."),
               QStringLiteral("DURATION"));
    const QCommandLineOption minUptime =
        option(QStringLiteral("min-uptime"),
               QStringLiteral("With --from-history: only the proxies that worked in at least this share of their "
                              "checks, from 0 to 1 (default: 0)."),
               QStringLiteral("SHARE"));
    const QCommandLineOption seenWithin = option(
        QStringLiteral("seen-within"),
        QStringLiteral("With --from-history: only the proxies seen working in the last DURATION (default: any time)."),
        QStringLiteral("DURATION"));
    const QCommandLineOption onlyCountry =
        option(QStringLiteral("only-country"),
               QStringLiteral("With --from-history: only the proxies whose exit is in one of the countries CC,CC,... "
                              "(ISO 3166 codes, as the history has them)."),
               QStringLiteral("CC"));
    const QCommandLineOption excludeCountry =
        option(QStringLiteral("exclude-country"),
               QStringLiteral("With --from-history: none of the proxies whose exit is in one of the countries "
                              "CC,CC,...."),
               QStringLiteral("CC"));
    const QCommandLineOption sort =
        option(QStringLiteral("sort"),
               QStringLiteral("With --from-history: time puts the fastest first (by their median time), the order "
                              "round-robin goes in (default: the history's order)."),
               QStringLiteral("ORDER"));
    const QCommandLineOption reread =
        option(QStringLiteral("reread"),
               QStringLiteral("With --from-history: read the history again every SECONDS (default 60)."),
               QStringLiteral("SECONDS"), QStringLiteral("60"));
    // From here on the fallback is what counts for options that have one: the value is read
    // whether or not the option was given and overwrites the initialiser in ServeOptions. A new
    // default belongs in the fallback, the help text and that initialiser alike.
    const QCommandLineOption rotate =
        option(QStringLiteral("rotate"),
               QStringLiteral("How the next upstream is chosen: round-robin, random or fastest (default round-robin)."),
               QStringLiteral("POLICY"), QStringLiteral("round-robin"));
    const QCommandLineOption rotateEvery =
        option(QStringLiteral("rotate-every"),
               QStringLiteral("Requests each upstream serves before the next one takes over (default 1)."),
               QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption tries =
        option(QStringLiteral("tries"), QStringLiteral("Upstreams a request is tried on before it fails (default 3)."),
               QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption recheck =
        option(QStringLiteral("recheck"),
               QStringLiteral("Check the upstreams taken out every SECONDS against the test page (default 60)."),
               QStringLiteral("SECONDS"), QStringLiteral("60"));
    // No fallback for this one and the key: the help promises the settings' values then, so "not
    // given" has to stay visible as an empty optional.
    const QCommandLineOption url =
        option(QStringLiteral("u,url"), QStringLiteral("The test page of the checks (default: the settings')."),
               QStringLiteral("URL"));
    const QCommandLineOption key =
        option(QStringLiteral("k,key"), QStringLiteral("The phrase the test page holds (default: the settings')."),
               QStringLiteral("PHRASE"));
    const QCommandLineOption noSettings =
        option(QStringLiteral("no-settings"), QStringLiteral("Read no test page from the window's settings."));
    const QCommandLineOption proxyCa =
        option(QStringLiteral("proxy-cacert"),
               QStringLiteral("Check HTTPS upstreams' certificates against the PEM FILE."), QStringLiteral("FILE"));
    const QCommandLineOption connectTimeout =
        option(QStringLiteral("connect-timeout"),
               QStringLiteral("An upstream must open its tunnel within SECONDS (default 5)."),
               QStringLiteral("SECONDS"), QStringLiteral("5"));
    const QCommandLineOption headTimeout =
        option(QStringLiteral("head-timeout"),
               QStringLiteral("A client must send its request head (or SOCKS request) within SECONDS (default 10)."),
               QStringLiteral("SECONDS"), QStringLiteral("10"));
    const QCommandLineOption idleTimeout =
        option(QStringLiteral("idle-timeout"),
               QStringLiteral("Close a connection on which nothing moved for SECONDS (default 300)."),
               QStringLiteral("SECONDS"), QStringLiteral("300"));
    const QCommandLineOption maxConnections =
        option(QStringLiteral("max-connections"),
               QStringLiteral("Client connections at most, on all front ends (default 1024)."), QStringLiteral("N"),
               QStringLiteral("1024"));
    const QCommandLineOption maxPerClient = option(
        QStringLiteral("max-per-client"), QStringLiteral("Connections at most from one client address (default 256)."),
        QStringLiteral("N"), QStringLiteral("256"));
    const QCommandLineOption metrics =
        option(QStringLiteral("metrics"), QStringLiteral("Serve Prometheus metrics on ADDRESS:PORT."),
               QStringLiteral("ADDRESS:PORT"));
    // The fallback is a word, not a number, so this value is compared with "auto" before it goes
    // to countOption.
    const QCommandLineOption workers = option(
        QStringLiteral("workers"),
        QStringLiteral("Serve from N worker processes, each with its own event loop (auto: one a core, at most %1; "
                       "default auto); 1 serves from this process alone.")
            .arg(MaxAutoWorkers),
        QStringLiteral("N"), QStringLiteral("auto"));
    const QCommandLineOption quiet =
        option(QStringLiteral("q,quiet"), QStringLiteral("Write no log line for each request."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    ServeOptions options;
    try {
        // parse() only reports, where process() would print and exit by itself. That is why the
        // error text, --help and --version are dealt with by hand here, and why the caller decides
        // when to end.
        if (!parser.parse(arguments))
            throw UsageError{parser.errorText()};
        // Comes before the checks of the values, so --help works without a POOL. An unknown option
        // beside it still ends in the usage error above.
        if (parser.isSet(help)) {
            std::fputs(qPrintable(parser.helpText()), stdout);
            options.exitStatus = 0;
            return options;
        }
        if (parser.isSet(version)) {
            std::printf("vandrel-serve %s\n", VANDREL_VERSION);
            options.exitStatus = 0;
            return options;
        }
        const QStringList positional = parser.positionalArguments();
        options.fromHistory = parser.value(fromHistory);
        // An option given with an empty value looks like one not given once only the text is kept.
        // Without this test an empty --from-history would fall through to the message about a
        // missing POOL.
        if (parser.isSet(fromHistory) && options.fromHistory.isEmpty())
            throw UsageError{QStringLiteral("--from-history needs a file name or a postgresql:// URL")};
        if (!options.fromHistory.isEmpty()) {
            if (!positional.isEmpty())
                throw UsageError{QStringLiteral("give POOL or --from-history, not both")};
        } else {
            if (positional.isEmpty())
                throw UsageError{QStringLiteral("no POOL: name the list of upstream proxies, or --from-history DB")};
            options.pool = positional.front();
        }
        // Can be true only with a list file, as any positional argument beside --from-history has
        // been refused above.
        if (positional.size() > 1)
            throw UsageError{QStringLiteral("unexpected argument: ") + positional.at(1)};
        options.all = parser.isSet(all);
        // Needs fromHistory and all from the lines above. The order of the pointers is that of
        // HistoryOptions.
        readHistoryFilter(
            parser, {&only, &maxTime, &since, &minUptime, &seenWithin, &onlyCountry, &excludeCountry, &sort, &reread},
            options);
        // The text is kept beside the parsed address, so that the server can name it as the user
        // wrote it when it cannot listen there.
        options.listenText = parser.value(listen);
        options.listen = *addressOption(QStringLiteral("listen"), options.listenText);
        if (parser.isSet(socksListen)) {
            options.socksListenText = parser.value(socksListen);
            options.socksListen = addressOption(QStringLiteral("socks-listen"), options.socksListenText);
        }
        if (parser.isSet(metrics)) {
            options.metricsText = parser.value(metrics);
            options.metrics = addressOption(QStringLiteral("metrics"), options.metricsText);
        }
        options.authFile = parser.value(auth);
        options.allowOpen = parser.isSet(allowOpen);
        const QString policy = parser.value(rotate);
        if (policy == QStringLiteral("round-robin"))
            options.rotation = Rotation::RoundRobin;
        else if (policy == QStringLiteral("random"))
            options.rotation = Rotation::Random;
        else if (policy == QStringLiteral("fastest"))
            options.rotation = Rotation::Fastest;
        else
            throw UsageError{QStringLiteral("--rotate takes round-robin, random or fastest, not \"%1\"").arg(policy)};
        // Fallbacks pass through the same range checks as typed values: one outside its range
        // would turn a plain start into a usage error.
        options.rotateEvery = countOption(QStringLiteral("rotate-every"), parser.value(rotateEvery), 1, 1000000);
        options.tries = countOption(QStringLiteral("tries"), parser.value(tries), 1, 100);
        options.recheck = secondsOption(QStringLiteral("recheck"), parser.value(recheck), 0.1, 86400);
        if (parser.isSet(url))
            options.url = parser.value(url);
        if (parser.isSet(key))
            options.key = parser.value(key);
        options.noSettings = parser.isSet(noSettings);
        options.proxyCaFile = parser.value(proxyCa);
        options.connectTimeout =
            secondsOption(QStringLiteral("connect-timeout"), parser.value(connectTimeout), 0.1, 600);
        options.headTimeout = secondsOption(QStringLiteral("head-timeout"), parser.value(headTimeout), 0.1, 3600);
        options.idleTimeout = secondsOption(QStringLiteral("idle-timeout"), parser.value(idleTimeout), 0.1, 86400);
        options.maxConnections =
            countOption(QStringLiteral("max-connections"), parser.value(maxConnections), 1, 100000);
        options.maxPerClient = countOption(QStringLiteral("max-per-client"), parser.value(maxPerClient), 1, 100000);
        options.quiet = parser.isSet(quiet);
        // "auto" leaves workers at 0, which workerCount reads as auto. As the range starts at 1, a
        // typed 0 is refused and does not become a second way to say auto.
        if (const QString value = parser.value(workers); value != QLatin1String("auto"))
            options.workers = countOption(QStringLiteral("workers"), value, 1, 64);

        const bool open = !isLoopback(options.listen) || (options.socksListen && !isLoopback(*options.socksListen));
        // With --auth nothing is said. Without it the start is refused, unless --allow-open is
        // given, and then a warning goes to standard error and parsing ends normally.
        if (open && options.authFile.isEmpty()) {
            if (!options.allowOpen)
                throw UsageError{QStringLiteral("listening beyond this machine without --auth makes an open proxy; "
                                                "give --auth FILE, or --allow-open if that is what you want")};
            std::fputs("vandrel-serve: warning: an open proxy: anyone who reaches the front end may use it\n", stderr);
        }
    } catch (const UsageError &e) {
        // Fields set before the throw keep their values and later ones their defaults, so the
        // options are not fit to serve with; status 2 tells the caller so.
        std::fprintf(stderr, "vandrel-serve: %s\nTry 'vandrel-serve --help' for more information.\n",
                     qPrintable(e.message));
        options.exitStatus = 2;
    }
    return options;
}

} // namespace vandrel::serve
