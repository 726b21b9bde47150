#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Hands a link to the desktop: the web browser for "http://" and "https://",
// the mail program for "mailto:". Nothing else is ever opened.

using LinkOpener = std::function<void(const QUrl &)>;

// The link a text names, when it is a well-formed "http://", "https://" or
// "mailto:" address and nothing else: no surrounding blanks, a host for the
// web schemes, an address for mail.
std::optional<QUrl> openableLink(const QString &text);

// Opens the text's link with the current opener; a text that is no openable
// link, or a link the desktop cannot open, is dropped without a word.
void openLink(const QString &text);

// Replaces the function that does the opening (tests put a recorder here) and
// returns the one it replaces. An empty function restores the desktop's.
LinkOpener setLinkOpener(LinkOpener opener);
