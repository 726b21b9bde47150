/*
 * Turns the body of a judge page into a list of request headers and grades a proxy by them.
 * readJudgePage() tries the JSON form and then the text form; both name CGI headers through
 * headerNameOfCgi(), so a page in one form can be compared with a baseline in the other.
 * gradePage() works on that view, while exitAddressOf() takes the address from it or searches the
 * raw body. Nothing is kept between calls.
 */
#include "core/check/pagegrade.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vandrel {

namespace {

constexpr QByteArrayView CgiPrefix = "HTTP_";
constexpr QByteArrayView RemoteAddress = "REMOTE_ADDR";

// Words that HTTP writes in capitals within a header's name.
bool isCapitalWord(QByteArrayView word)
{
    for (const char *capital : {"ip", "id", "cf", "wl", "pc", "www"}) {
        if (word.compare(QByteArrayView(capital), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A header name as RFC 9110 allows it: a token.
bool isHeaderName(QByteArrayView name)
{
    for (const char c : name) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return !name.isEmpty();
}

// Headers about the connection to the judge, not the request, which any
// client may send and a proxy sets for its own connection: no mark of a
// proxy by themselves.
bool isConnectionHeader(QByteArrayView name)
{
    return name.compare("Connection", Qt::CaseInsensitive) == 0 || name.compare("Keep-Alive", Qt::CaseInsensitive) == 0;
}

bool containsText(QByteArrayView haystack, QByteArrayView needle)
{
    // An empty needle would be found in every text, so without this test a user with no host name
    // would be revealed by any header.
    return !needle.isEmpty() && haystack.toByteArray().toLower().contains(needle.toByteArray().toLower());
}

bool revealsUser(QByteArrayView value, const OwnIdentity &own)
{
    if (containsText(value, own.hostName))
        return true;
    for (const AddressBytes &address : addressesShown(value)) {
        if (own.addresses.contains(address))
            return true;
    }
    return false;
}

// Where a name repeats, the first header wins. Case is ignored, as HTTP ignores it in header
// names.
const PageHeader *findHeader(const JudgePageView &page, QByteArrayView name)
{
    for (const PageHeader &header : page.headers) {
        if (header.name.compare(name, Qt::CaseInsensitive) == 0)
            return &header;
    }
    return nullptr;
}

std::optional<JudgePageView> readJsonPage(QByteArrayView body)
{
    const QJsonDocument json = QJsonDocument::fromJson(body.toByteArray());
    if (!json.isObject())
        return std::nullopt;
    JudgePageView page;
    const QJsonObject object = json.object();
    for (auto member = object.begin(); member != object.end(); ++member) {
        const QByteArray name = member.key().toUtf8();
        // toString() gives an empty string for a member that is not a JSON string, so a number or
        // a nested object under an HTTP_ name becomes a header with an empty value.
        const QByteArray value = member.value().toString().toUtf8();
        if (name == RemoteAddress)
            page.remoteAddress = value;
        else if (name.startsWith(CgiPrefix) && name.size() > CgiPrefix.size())
            page.headers.append({headerNameOfCgi(name), value});
    }
    return page;
}

std::optional<JudgePageView> readTextPage(QByteArrayView body)
{
    JudgePageView page;
    bool found = false;
    qsizetype start = 0;
    while (start < body.size()) {
        qsizetype end = body.indexOf('\n', start);
        // A last line without a line feed is still read; start then moves past the end and the
        // loop stops.
        if (end < 0)
            end = body.size();
        const QByteArrayView line = body.sliced(start, end - start).trimmed();
        start = end + 1;
        const qsizetype equals = line.indexOf('=');
        // Whichever of the two signs comes first decides the form. "Via: a=b" is a header line,
        // while "REMOTE_ADDR=::1" has its '=' at 11 and its first colon at 12, so it goes on to
        // the CGI branch below.
        const qsizetype colon = line.indexOf(':');
        // The plain form of echo pages: "Via: 1.1 proxy".
        if (colon > 0 && (equals < 0 || colon < equals) && isHeaderName(line.first(colon))) {
            // found stays as it is: ordinary text can hold a colon line too, so such lines alone
            // do not make a judge page.
            page.headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
            continue;
        }
        if (equals <= 0)
            continue;
        const QByteArrayView name = line.first(equals).trimmed();
        const QByteArrayView value = line.sliced(equals + 1).trimmed();
        if (name == RemoteAddress) {
            page.remoteAddress = value.toByteArray();
            found = true;
        } else if (name.startsWith(CgiPrefix) && name.size() > CgiPrefix.size()) {
            page.headers.append({headerNameOfCgi(name), value.toByteArray()});
            found = true;
        }
    }
    if (!found)
        return std::nullopt;
    return page;
}

} // namespace

QByteArray headerNameOfCgi(QByteArrayView cgiName)
{
    if (cgiName.startsWith(CgiPrefix))
        cgiName = cgiName.sliced(CgiPrefix.size());
    QByteArray name;
    // "HTTP_CF_CONNECTING_IP" loses its prefix and is split into CF, CONNECTING and IP, which
    // gives "CF-Connecting-IP". An empty word between two underscores still adds its hyphen, so
    // "A__B" becomes "A--B"; one at the very start adds nothing.
    for (const QByteArray &word : cgiName.toByteArray().split('_')) {
        if (!name.isEmpty())
            name += '-';
        if (isCapitalWord(word))
            name += word.toUpper();
        else if (!word.isEmpty())
            name += word.left(1).toUpper() + word.mid(1).toLower();
    }
    return name;
}

std::optional<JudgePageView> readJudgePage(QByteArrayView body)
{
    // A body that opens with a brace but does not parse as a JSON object falls through to the text
    // reader.
    if (body.trimmed().startsWith('{')) {
        if (auto page = readJsonPage(body))
            return page;
    }
    return readTextPage(body);
}

PageGrade gradePage(const JudgePageView &page, const JudgePageView *baseline, const OwnIdentity &own)
{
    PageGrade grade;
    for (const PageHeader &header : page.headers) {
        // Host names the judge, which the checker chose: nothing of the user.
        if (header.name.compare("Host", Qt::CaseInsensitive) == 0)
            continue;
        // Only the first revealing header is kept, but the loop goes on so that marks covers the
        // whole page.
        if (grade.reveals.isEmpty() && revealsUser(header.value, own))
            grade.reveals = header.name;
        bool mark = isProxyHeaderName(header.name);
        if (baseline) {
            const PageHeader *before = findHeader(*baseline, header.name);
            // With a baseline, a header missing from the direct page is a mark whatever its name,
            // except the connection headers, which then count only if isProxyHeaderName() accepts
            // them. A header on both pages is a mark only if its value differs and
            // isProxyHeaderName() accepts it, so other changed values are ignored.
            mark =
                (!before && !isConnectionHeader(header.name)) || (mark && (!before || before->value != header.value));
        }
        if (mark && !grade.marks.contains(header.name))
            grade.marks.append(header.name);
    }
    // The order matters: one revealing header makes the proxy transparent however many marks there
    // are. A page with no headers at all comes out as elite.
    grade.level = !grade.reveals.isEmpty() ? AnonymityLevel::Transparent
        : !grade.marks.isEmpty()           ? AnonymityLevel::Anonymous
                                           : AnonymityLevel::Elite;
    return grade;
}

QByteArray exitAddressOf(QByteArrayView body, const std::optional<JudgePageView> &page, const QList<QByteArray> &known)
{
    // REMOTE_ADDR is returned even when it is one of the known addresses; known only narrows the
    // search of the body, which is made when the page was not read or its address does not parse.
    if (page && parseAddress(page->remoteAddress))
        return page->remoteAddress;
    const CallerAddress other = findCallerAddress(body, known);
    return other.outcome == CallerAddress::Outcome::Found ? other.address : QByteArray();
}

} // namespace vandrel
