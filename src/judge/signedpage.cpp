/*
 * Appends a nonce and then a signature to a page in JSON or text form, the signature being
 * computed over the output built so far, nonce included.
 */
#include "judge/signedpage.h"

#include "core/check/pagesignature.h"

namespace vandrel {

QByteArray signJudgePage(QByteArrayView page, bool json, QByteArrayView nonce, QByteArrayView secret)
{
    QByteArray out;
    out.reserve(page.size() + nonce.size() + 100);
    if (json) {
        // "{...}\n" goes on as "{...,"NONCE":"n","SIGNATURE":"hex"}\n".
        QByteArrayView object = page.trimmed();
        // Takes off the closing brace; the object needs a member already, since a comma follows.
        object.chop(1);
        out += object;
        out += ",\"NONCE\":\"";
        out += nonce;
        out += "\",";
        const QByteArray signature = pageSignature(secret, nonce, out);
        out += "\"SIGNATURE\":\"" + signature + "\"}\n";
    } else {
        out += page;
        out += "NONCE=";
        out += nonce;
        out += '\n';
        const QByteArray signature = pageSignature(secret, nonce, out);
        out += "SIGNATURE=" + signature + '\n';
    }
    return out;
}

} // namespace vandrel
