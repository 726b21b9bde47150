/*
 * Runs the judge from its command line until it is stopped. The options come first and may end the
 * program at once; then the secret is read, the log and server are built, and the address is bound
 * before the loop takes over. A secret or an address that cannot be used ends it with status 1.
 */
#include "core/settings/secretfile.h"
#include "core/system/platform.h"
#include "core/version.h"
#include "judge/judgelog.h"
#include "judge/judgeoptions.h"
#include "judge/judgeserver.h"
#include "judge/serverloop.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandrel-judge"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    const vandrel::JudgeOptions options = vandrel::parseJudgeOptions(QCoreApplication::arguments());
    if (options.exitStatus)
        return *options.exitStatus;

    QByteArray secret;
    if (!options.secretFile.isEmpty()) {
        // Read before the server listens, so an unreadable secret never leaves a judge serving
        // unsigned pages.
        const vandrel::SecretFile file = vandrel::readSecretFile(options.secretFile);
        if (!file.ok()) {
            std::fprintf(stderr, "vandrel-judge: %s\n", qPrintable(file.error));
            return 1;
        }
        secret = file.secret;
    }
    // Declared before the server, which keeps a pointer to it, so it outlives the server's
    // shutdown.
    vandrel::JudgeLog log(options.quiet);
    vandrel::JudgeServer server({options.key, !options.quiet, options.headTimeout, secret, options.perAddress, &log});
    // Every allowed connection, the ones refused past the limit while they
    // close, and a few for the server itself.
    if (!vandrel::raiseOpenFileLimit(2 * vandrel::JudgeServer::maxConnections + 64))
        std::fprintf(stderr, "vandrel-judge: warning: the limit on open files is below what the connections need\n");
    if (!server.listen(options.listen)) {
        std::fprintf(stderr, "vandrel-judge: cannot listen on %s: %s\n", qPrintable(options.listenText),
                     qPrintable(server.errorString()));
        return 1;
    }
    // Parsing removed the brackets, and a URL needs them: "::1" is shown as "[::1]".
    const QByteArray host = options.listen.ipv6 ? '[' + options.listen.host + ']' : options.listen.host;
    std::fprintf(stderr, "vandrel-judge: listening on http://%s:%u/\n", host.constData(), unsigned{server.port()});
    std::fflush(stderr);
    return vandrel::serveUntilStopped(server, log);
}
