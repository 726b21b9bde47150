/*
 * Decides by an allow-list whether a text may be opened and passes the parsed URL to one
 * replaceable function, shared by the whole process and set to the desktop's opener on first use.
 */
#include "gui/linkopener.h"

#include <QDesktopServices>

#include <utility>

namespace {

void openWithDesktop(const QUrl &url)
{
    // The desktop's answer is not looked at: a link it cannot open is simply
    // not opened.
    QDesktopServices::openUrl(url);
}

LinkOpener &currentOpener()
{
    static LinkOpener opener = openWithDesktop;
    return opener;
}

} // namespace

std::optional<QUrl> openableLink(const QString &text)
{
    // QUrl may itself drop surrounding blanks, so they are refused before parsing.
    if (text.isEmpty() || text.trimmed() != text)
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https")) {
        if (url.host().isEmpty())
            return std::nullopt;
    } else if (scheme == QLatin1StringView("mailto")) {
        if (url.path().isEmpty() || !url.authority().isEmpty())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return url;
}

void openLink(const QString &text)
{
    if (const std::optional<QUrl> url = openableLink(text))
        currentOpener()(*url);
}

LinkOpener setLinkOpener(LinkOpener opener)
{
    // Calling an empty std::function throws, so openLink() relies on one never being stored.
    if (!opener)
        opener = openWithDesktop;
    return std::exchange(currentOpener(), std::move(opener));
}
