#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vandrel {

// The judge's page with the nonce of the request and the signature that
// core/check/pagesignature.h describes at its end: `page` is the text form
// (lines ending in "\n") or, with `json`, the JSON form (one object and "\n")
// as judgepage.h builds them.
QByteArray signJudgePage(QByteArrayView page, bool json, QByteArrayView nonce, QByteArrayView secret);

} // namespace vandrel
