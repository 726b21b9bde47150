#include "linkopener.h"

#include <QDesktopServices>

#include <utility>

namespace {

void OpenWithDesktop(const QUrl &url)
{
    // The desktop's answer is not looked at: a link it cannot open is simply
    // not opened.
    QDesktopServices::openUrl(url);
}

LinkOpener &CurrentOpener()
{
    static LinkOpener opener = OpenWithDesktop;
    return opener;
}

} // namespace

std::optional<QUrl> OpenableLink(const QString &text)
{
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

void OpenLink(const QString &text)
{
    if (const std::optional<QUrl> url = OpenableLink(text))
        CurrentOpener()(*url);
}

LinkOpener SetLinkOpener(LinkOpener opener)
{
    if (!opener)
        opener = OpenWithDesktop;
    return std::exchange(CurrentOpener(), std::move(opener));
}
