#include "core/list/htmltable.h"

#include <array>
#include <optional>

namespace vandrel {

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether `text` starts with `prefix`, ASCII case ignored.
bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (lowered(text[i]) != prefix[i])
            return false;
    }
    return true;
}

// The position of the first `needle` (lower case) at or after `from`, ASCII
// case ignored; the size of `text` when there is none.
qsizetype findNoCase(QByteArrayView text, QByteArrayView needle, qsizetype from)
{
    for (qsizetype i = from; i + needle.size() <= text.size(); ++i) {
        if (startsWithNoCase(text.sliced(i), needle))
            return i;
    }
    return text.size();
}

struct NamedReference
{
    QByteArrayView name;
    char byte;
};

// The references a page of addresses uses; others stay as written.
constexpr std::array<NamedReference, 7> NamedReferences{{
    {"amp", '&'},
    {"lt", '<'},
    {"gt", '>'},
    {"quot", '"'},
    {"apos", '\''},
    {"nbsp", ' '},
    {"colon", ':'},
}};

// The byte of the character reference at the start of `text` ("&...;"),
// and how long the reference is; nothing when it is none we know or lies
// beyond Latin-1.
std::optional<std::pair<char, qsizetype>> characterReference(QByteArrayView text)
{
    const qsizetype semicolon = text.first(std::min<qsizetype>(text.size(), 12)).indexOf(';');
    if (semicolon < 2)
        return std::nullopt;
    const QByteArrayView body = text.sliced(1, semicolon - 1);
    if (body.startsWith('#')) {
        const bool hex = body.size() > 1 && lowered(body[1]) == 'x';
        bool ok = false;
        const uint value = body.sliced(hex ? 2 : 1).toByteArray().toUInt(&ok, hex ? 16 : 10);
        if (!ok || value == 0 || value > 0xFF)
            return std::nullopt;
        return std::pair{char(value), semicolon + 1};
    }
    for (const NamedReference &known : NamedReferences) {
        if (body == known.name)
            return std::pair{known.byte, semicolon + 1};
    }
    return std::nullopt;
}

QByteArray decodedText(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (const auto reference = characterReference(text.sliced(i))) {
                out.append(reference->first == '\xA0' ? ' ' : reference->first);
                i += reference->second - 1;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

QByteArray trimmed(const QByteArray &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isAsciiSpace(text[start]))
        ++start;
    while (end > start && isAsciiSpace(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// Where the tag that starts at `pos` ('<') ends: just after its '>', with
// quoted attribute values skipped; the end of the page for a tag left open.
qsizetype tagEnd(QByteArrayView page, qsizetype pos)
{
    char quote = 0;
    for (qsizetype i = pos + 1; i < page.size(); ++i) {
        const char c = page[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return page.size();
}

// Builds the rows from the tags and text as they come.
class Reader
{
public:
    void text(QByteArrayView bytes)
    {
        if (inCell_)
            cell_.append(bytes);
        result_.text.append(bytes);
    }

    void tag(QByteArrayView name, bool closing)
    {
        result_.text.append(' ');
        if (name == "tr" || name == "table" || name == "tbody" || name == "thead" || name == "tfoot") {
            endRow();
        } else if (name == "td" || name == "th") {
            endCell();
            inCell_ = !closing;
        } else if (name == "br" && inCell_) {
            cell_.append(' ');
        }
    }

    HtmlText finish()
    {
        endRow();
        result_.text = decodedText(result_.text);
        return std::move(result_);
    }

private:
    void endCell()
    {
        if (inCell_)
            row_.append(trimmed(decodedText(cell_)));
        cell_.clear();
        inCell_ = false;
    }

    void endRow()
    {
        endCell();
        if (!row_.isEmpty())
            result_.rows.append(std::move(row_));
        row_.clear();
    }

    HtmlText result_;
    QList<QByteArray> row_;
    QByteArray cell_;
    bool inCell_ = false;
};

} // namespace

HtmlText readHtmlText(QByteArrayView page)
{
    Reader reader;
    qsizetype pos = 0;
    while (pos < page.size()) {
        const qsizetype open = page.indexOf('<', pos);
        if (open < 0) {
            reader.text(page.sliced(pos));
            break;
        }
        reader.text(page.sliced(pos, open - pos));
        const QByteArrayView rest = page.sliced(open);
        if (rest.startsWith("<!--")) {
            const qsizetype close = page.indexOf("-->", open + 4);
            pos = close < 0 ? page.size() : close + 3;
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == '/';
        const qsizetype nameStart = open + (closing ? 2 : 1);
        qsizetype nameEnd = nameStart;
        while (
            nameEnd < page.size()
            && (isAsciiLetter(page[nameEnd]) || (nameEnd > nameStart && page[nameEnd] >= '0' && page[nameEnd] <= '9')))
            ++nameEnd;
        if (nameEnd == nameStart && !(rest.size() > 1 && (rest[1] == '!' || rest[1] == '?'))) {
            // A '<' that opens no tag is text.
            reader.text(page.sliced(open, 1));
            pos = open + 1;
            continue;
        }
        const QByteArray name = page.sliced(nameStart, nameEnd - nameStart).toByteArray().toLower();
        pos = tagEnd(page, open);
        if (!closing && (name == "script" || name == "style")) {
            // Their content is no text, whatever it holds.
            const qsizetype close = findNoCase(page, QByteArray("</" + name), pos);
            pos = close < page.size() ? tagEnd(page, close) : page.size();
            reader.tag(name, false);
            continue;
        }
        reader.tag(name, closing);
    }
    return reader.finish();
}

} // namespace vandrel
