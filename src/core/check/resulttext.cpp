/*
 * Puts a probe result into words, one line for each thing worth telling. probeResultText()
 * branches on the failure: a failed probe gets its reason alone, an answered one its reply, its
 * level and an exit address that differs from the one connected to. Both end with the kind, if
 * there is one. levelText() and kindText() return an empty string when they have nothing to say,
 * and the caller drops it, so no blank line appears.
 */
#include "core/check/resulttext.h"

#include "core/list/proxyentry.h"

#include <QStringList>

namespace vandrel {

namespace {

QString failureText(ProbeFailure failure, std::chrono::milliseconds limit)
{
    // There is no default case, so a compiler that warns of unhandled enumerators can point to a
    // failure added without a text. None leaves the switch for the empty string; probeResultText()
    // does not call this with it.
    switch (failure) {
    case ProbeFailure::None:
        break;
    case ProbeFailure::EmptyUrl:
        return QStringLiteral("not tried: there is no test URL");
    case ProbeFailure::BadUrl:
        return QStringLiteral("not tried: the test URL is no http:// or https:// URL");
    case ProbeFailure::BadEntry:
        return QStringLiteral("not tried: the host or the port cannot be used");
    case ProbeFailure::Lookup:
        return QStringLiteral("the host name could not be found");
    case ProbeFailure::Refused:
        return QStringLiteral("refused: the connection to the proxy was refused or failed");
    case ProbeFailure::ConnectTimeout:
        return QStringLiteral("no connection within %1: the proxy never accepted").arg(secondsText(limit));
    case ProbeFailure::Timeout:
        return QStringLiteral("no answer within %1").arg(secondsText(limit));
    case ProbeFailure::ProxyError:
        return QStringLiteral("not a proxy of this kind, or it refused to pass the request on");
    case ProbeFailure::ProxyAuth:
        return QStringLiteral("the proxy wants credentials, or other ones than it got");
    case ProbeFailure::ProxyTls:
        return QStringLiteral("the HTTPS proxy's certificate failed the check against the proxy CA file");
    case ProbeFailure::BadRedirect:
        return QStringLiteral("the page redirected where no test page can be (not http:// or https://)");
    case ProbeFailure::Tampered:
        return QStringLiteral("tampered: the page's signature was missing or wrong, or for another nonce");
    case ProbeFailure::NotAGateway:
        return QStringLiteral("not tried: only HTTP entries without credentials serve in this test mode");
    case ProbeFailure::TooLarge:
        return QStringLiteral("the page was larger than the most that is kept of a page");
    case ProbeFailure::Aborted:
        return QStringLiteral("stopped before it answered");
    case ProbeFailure::Transfer:
        return QStringLiteral("the connection broke off or the reply was not HTTP");
    }
    return {};
}

QString levelText(AnonymityLevel level)
{
    switch (level) {
    case AnonymityLevel::None:
        break;
    case AnonymityLevel::Transparent:
        return QStringLiteral("transparent: the page shows your address or host name");
    case AnonymityLevel::Anonymous:
        return QStringLiteral("anonymous: a header showed that a proxy passed the request on");
    case AnonymityLevel::Elite:
        return QStringLiteral("elite: no header showed a proxy");
    }
    return {};
}

// Expects a result without a failure. The verdict decides first; the status is looked at only when
// there is none.
QString replyText(const ProbeResult &result)
{
    if (result.verdict != Verdict::None) {
        return QStringLiteral("the test page came back with your key phrase: %1")
            .arg(QString::fromLatin1(verdictText(result.verdict)));
    }
    // judgePage() withholds a verdict from a 200 page only when the key phrase is not found in it,
    // so this text can name the reason. Another status, such as 404, is just quoted.
    if (result.status == 200)
        return QStringLiteral("a reply with status 200, but not the test page: no key phrase");
    return QStringLiteral("a reply with status %1, not the test page").arg(result.status);
}

QString kindText(const ProbeResult &result)
{
    if (!result.kind)
        return {};
    // The name is put in upper case before the article is chosen, because the test below looks for
    // a capital H.
    const QString name = QString::fromLatin1(proxyKindName(*result.kind)).toUpper();
    // "an HTTP proxy", "a SOCKS5 proxy".
    const QString kind = (name.startsWith(QLatin1Char('H')) ? QStringLiteral("an ") : QStringLiteral("a ")) + name;
    if (result.kindFound)
        return QStringLiteral("found to be %1 proxy").arg(kind);
    return QStringLiteral("tried as %1 proxy").arg(kind);
}

} // namespace

QString secondsText(std::chrono::milliseconds time)
{
    const qint64 ms = time.count();
    // 180000 ms leaves no remainder and gives "180 s"; 1800 ms gives "1.8 s". Tenths are rounded,
    // so 1999 ms reads "2.0 s" and 40 ms "0.0 s".
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

QString probeResultText(const ProbeResult &result, std::chrono::milliseconds limit)
{
    QStringList lines;
    if (result.failure != ProbeFailure::None) {
        lines << failureText(result.failure, limit);
    } else {
        lines << replyText(result);
        if (const QString level = levelText(result.level); !level.isEmpty())
            lines << level;
        // The addresses are compared byte by byte, so one address in two spellings counts as two
        // and gets the line.
        if (!result.exitIp.isEmpty() && result.exitIp != result.ip)
            lines << QStringLiteral("the test page saw it come from %1").arg(QString::fromLatin1(result.exitIp));
    }
    if (const QString kind = kindText(result); !kind.isEmpty())
        lines << kind;
    return lines.join(QLatin1Char('\n'));
}

} // namespace vandrel
