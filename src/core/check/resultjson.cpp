/*
 * Turns a probe result into one JSON line and passes such lines to a sink. resultJson() goes
 * through the result field by field and marks many empty, zero or None values as missing rather
 * than writing them as they are. JsonLinesOutput calls it for results that no later try replaces,
 * and keeps nothing between them, so a line depends on its ProbeResult alone.
 */
#include "core/check/resultjson.h"

#include "core/list/fields.h"
#include "core/list/proxyentry.h"

namespace vandrel {

JsonLine resultJson(const ProbeResult &result)
{
    // Latin-1 gives every byte a character of its own, so bytes that are no valid UTF-8 still come
    // through. An empty field becomes nullopt, not an empty string.
    auto text = [](QByteArrayView bytes) -> std::optional<QString> {
        if (bytes.isEmpty())
            return std::nullopt;
        return QString::fromLatin1(bytes);
    };
    const QByteArrayView port = result.port;
    JsonLine line;
    // The entry as it now stands, its kind found included, without its
    // password.
    line.add("host", QString::fromLatin1(redactProxyText(result.hostAsFound())));
    // A port cell that reads as an integer goes out as a number, other text as a string, so a
    // consumer must accept both types.
    if (const std::optional<qint32> number = toInteger(port))
        line.add("port", qint64(*number));
    else
        line.add("port", QString::fromLatin1(port));
    line.addOptional("ip", text(result.ip))
        .addOptional("verdict", text(verdictText(result.verdict)))
        .addOptional("level", text(anonymityLevelText(result.level)))
        .add("ticks", qint64(result.ticks))
        .add("ms", result.ms)
        .addOptional("status", result.status > 0 ? std::optional<qint64>(result.status) : std::nullopt)
        .addOptional("failure",
                     result.failure == ProbeFailure::None ? std::nullopt
                                                          : std::optional<QString>(probeFailureName(result.failure)));
    line.addOptional(
        "kind", result.kind ? std::optional<QString>(QString::fromLatin1(proxyKindName(*result.kind))) : std::nullopt);
    // The address the test page saw, and what gave the level.
    QStringList marks;
    for (const QByteArray &mark : result.marks)
        marks.append(QString::fromLatin1(mark));
    // Only the first of the reveals goes out, and constFirst() needs the check for an empty list
    // before it. The marks are added even when there are none.
    line.addOptional("exit_ip", text(result.exitIp))
        .addOptional("reveals", result.reveals.isEmpty() ? std::nullopt : text(result.reveals.constFirst()))
        .add("marks", marks);
    line.addOptional("judge", result.judge.isEmpty() ? std::nullopt : std::optional<QString>(result.judge))
        .addOptional("blame",
                     result.blame == FailureBlame::None ? std::nullopt
                                                        : std::optional<QString>(failureBlameName(result.blame)))
        .add("tries", qint64(result.tries));
    // Without targets the key is left out altogether.
    if (!result.targets.isEmpty()) {
        QList<JsonLine> targets;
        for (const TargetResult &target : result.targets) {
            JsonLine object;
            object.add("url", target.url)
                .addOptional("status", target.status > 0 ? std::optional<qint64>(target.status) : std::nullopt)
                .add("ms", target.ms)
                .addBool("ok", target.ok);
            // Added only on a failure, so its absence means the target was fetched.
            if (target.failure != ProbeFailure::None)
                object.add("failure", probeFailureName(target.failure));
            targets.append(object);
        }
        line.addObjects("targets", targets);
    }
    return line;
}

JsonLinesOutput::JsonLinesOutput(std::function<void(const QByteArray &line)> write)
    : write_(std::move(write))
{
}

void JsonLinesOutput::resultReady(const ProbeResult &result)
{
    if (!result.superseded)
        write_(resultJson(result).line());
}

} // namespace vandrel
