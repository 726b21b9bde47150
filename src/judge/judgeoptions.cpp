/*
 * Turns the command line into a JudgeOptions, checking each value before it is stored. Parsing
 * comes first, then help and version, then the values one by one; the first problem ends the work.
 * Help, version and errors print their text here and set exitStatus, which the caller has to look
 * at before using the rest. On success exitStatus is left as JudgeOptions sets it.
 */
#include "judge/judgeoptions.h"

#include "core/version.h"
#include "judge/sockets.h"

#include <QCommandLineParser>

#include <cmath>
#include <cstdio>

namespace vandrel {

namespace {

// Works on a copy of the options, which may be partly filled in when the error is found. Callers
// return the result at once, so one message is printed.
JudgeOptions usageError(JudgeOptions options, const QString &message)
{
    std::fprintf(stderr, "vandrel-judge: %s\nTry 'vandrel-judge --help' for more information.\n", qPrintable(message));
    options.exitStatus = 2;
    return options;
}

} // namespace

JudgeOptions parseJudgeOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A test page for proxy checkers: it answers every GET with the caller's address and the "
                       "request's headers, as text or, with ?format=json or Accept: application/json, as JSON."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Listen on ADDRESS:PORT: 0.0.0.0:8080 or [::]:8080 serves the world (default %1).")
            .arg(QLatin1StringView(defaultListen)),
        QStringLiteral("ADDRESS:PORT"), QLatin1StringView(defaultListen));
    const QCommandLineOption key(
        QStringLiteral("key"),
        QStringLiteral("The phrase on the page's first line (default \"%1\").").arg(QLatin1StringView(defaultKey)),
        QStringLiteral("PHRASE"), QLatin1StringView(defaultKey));
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        QStringLiteral("Write no log line for each request on standard output, and no message about single requests on "
                       "standard error."));
    const QCommandLineOption headTimeout(
        QStringLiteral("head-timeout"),
        QStringLiteral("Drop a connection that has not sent its whole request head after SECONDS (default 10)."),
        QStringLiteral("SECONDS"), QStringLiteral("10"));
    // The default and the limit in this text are written out by hand: a change to either must also
    // be made in the default value below and in the range check at the end. The same holds for the
    // default of --head-timeout.
    const QCommandLineOption perAddress(
        QStringLiteral("per-address"),
        QStringLiteral("Hold at most N connections at once from one address; further ones from it are closed at "
                       "once (default 64, at most 1024)."),
        QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption secretFile(
        QStringLiteral("secret-file"),
        QStringLiteral("Sign every page asked for with a nonce (?n=NONCE) with the secret in FILE."),
        QStringLiteral("FILE"));
    parser.addOptions({listen, key, quiet, headTimeout, perAddress, secretFile});
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    JudgeOptions options;
    // parse() reports an error and returns, where process() would end the program itself. An
    // unknown option is therefore an error even beside --help.
    if (!parser.parse(arguments))
        return usageError(options, parser.errorText());
    // Asked before the values are checked, so --help with a bad --listen still prints the help and
    // gives status 0. With --version as well, help wins.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        options.exitStatus = 0;
        return options;
    }
    if (parser.isSet(version)) {
        std::printf("vandrel-judge %s\n", VANDREL_VERSION);
        options.exitStatus = 0;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(options, QStringLiteral("unexpected argument: ") + parser.positionalArguments().front());

    // The text is kept as typed beside the parsed address. Without the option, value() gives the
    // default, which passes through the same checks.
    options.listenText = parser.value(listen);
    const std::optional<ListenAddress> address = parseListenAddress(options.listenText);
    if (!address) {
        return usageError(options,
                          QStringLiteral("--listen takes ADDRESS:PORT, such as 127.0.0.1:8080 or "
                                         "[::]:8080, not \"%1\"")
                              .arg(options.listenText));
    }
    // An address that parses must also make a valid BindAddress, so that a bad one is told here as
    // a usage error.
    if (const BindAddress bind(*address); !bind.isValid())
        return usageError(options, QStringLiteral("--listen: ") + bind.errorString());
    options.listen = *address;

    const QString phrase = parser.value(key);
    if (phrase.isEmpty())
        return usageError(options, QStringLiteral("the key phrase must not be empty"));
    // The phrase is a single line of the page, so a newline or a tab in it is refused, not
    // stripped.
    for (const QChar c : phrase) {
        if (c.category() == QChar::Other_Control)
            return usageError(options, QStringLiteral("the key phrase must be one line without control characters"));
    }
    options.key = phrase.toUtf8();

    options.quiet = parser.isSet(quiet);
    options.secretFile = parser.value(secretFile);
    // An empty name is an error only when the option was given. Without it, secretFile is simply
    // left empty.
    if (parser.isSet(secretFile) && options.secretFile.isEmpty())
        return usageError(options, QStringLiteral("--secret-file needs the name of a file"));

    bool ok = false;
    const double seconds = parser.value(headTimeout).toDouble(&ok);
    // The check for a finite number is needed beside the range: a NaN compares false with both
    // limits and would pass them.
    if (!ok || !std::isfinite(seconds) || seconds < 0.1 || seconds > 3600)
        return usageError(options, QStringLiteral("--head-timeout takes seconds from 0.1 to 3600"));
    // Rounded to the nearest millisecond, not cut: 2.5 becomes 2500, and a product just below a
    // whole number is not one short.
    options.headTimeout = std::chrono::milliseconds(std::llround(seconds * 1000));

    // toUInt() sets ok anew, and clears it for a negative number or for text that is no number.
    const uint connections = parser.value(perAddress).toUInt(&ok);
    if (!ok || connections < 1 || connections > 1024)
        return usageError(options, QStringLiteral("--per-address takes a number of connections from 1 to 1024"));
    options.perAddress = connections;
    return options;
}

} // namespace vandrel
