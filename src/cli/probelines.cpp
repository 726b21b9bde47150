/*
 * Formats a probe result as a line of output, either as CSV or from a template. parse() cuts a
 * template once into literal and field pieces, and line() then walks those pieces for each result.
 * Errors in a template are thus found before any line is written.
 */
#include "cli/probelines.h"

#include "core/check/anonymity.h"
#include "core/check/verdict.h"
#include "core/list/proxyentry.h"

namespace vandrel::cli {

namespace {

// The host alone, as a URL's authority takes it (IPv6 in brackets), without
// scheme or credentials; the cell as written, its password hidden, for an
// entry that cannot be read.
QByteArray bareHost(const ProbeResult &result)
{
    // The cell is parsed again for each line, since it may hold more than a host. The fallback
    // goes through redactProxyText() because an unreadable cell may still contain a password.
    const ProxyEntryResult parsed = parseProxyEntry(result.host, result.port);
    if (!parsed.ok())
        return redactProxyText(result.host);
    return parsed.entry.hostForCurl();
}

QByteArray kindName(const ProbeResult &result)
{
    return result.kind ? proxyKindName(*result.kind).toByteArray() : QByteArray();
}

} // namespace

QByteArray csvField(QByteArrayView text)
{
    // Text without special characters is returned as it is; a"b,c becomes "a""b,c".
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text.toByteArray();
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

std::optional<ProbeLineFormat> ProbeLineFormat::parse(const QString &text, QString *why)
{
    ProbeLineFormat format;
    // Only this exact lower-case text selects CSV; anything else is read as a template.
    if (text == QLatin1String("csv")) {
        format.csv_ = true;
        return format;
    }
    static const std::pair<const char *, Field> names[] = {
        {"host", Field::Host},      {"port", Field::Port},   {"kind", Field::Kind}, {"ip", Field::Ip},
        {"exit_ip", Field::ExitIp}, {"level", Field::Level}, {"ms", Field::Ms},     {"country", Field::Country},
    };
    const QByteArray bytes = text.toUtf8();
    QByteArray literal;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Doubled braces are tested before single ones, or "{{" would be taken for the start of a
        // field. In "{{{host}}}" the first two give a brace, "{host}" is the field, and the last
        // two give the closing brace.
        if ((c == '{' || c == '}') && i + 1 < bytes.size() && bytes[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == '}') {
            *why = QStringLiteral("a \"}\" without its \"{\" (write \"}}\" for a brace)");
            return std::nullopt;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        const qsizetype end = bytes.indexOf('}', i);
        if (end < 0) {
            *why = QStringLiteral("a \"{\" without its \"}\" (write \"{{\" for a brace)");
            return std::nullopt;
        }
        const QByteArray name = bytes.mid(i + 1, end - i - 1);
        const auto known =
            std::find_if(std::begin(names), std::end(names), [&](const auto &entry) { return name == entry.first; });
        if (known == std::end(names)) {
            *why = QStringLiteral("no field {%1}: the fields are %2")
                       .arg(QString::fromUtf8(name), QString::fromLatin1(FieldNames));
            return std::nullopt;
        }
        // The text gathered so far goes in ahead of the field, which keeps the template's order;
        // the exchange empties it for the next stretch.
        if (!literal.isEmpty())
            format.pieces_.push_back({Field::Literal, std::exchange(literal, {})});
        format.pieces_.push_back({known->second, {}});
        // Moves to the closing brace, which the loop's own step then passes.
        i = end;
    }
    // Text after the last field has no field to push it out, so it is added here.
    if (!literal.isEmpty())
        format.pieces_.push_back({Field::Literal, literal});
    return format;
}

QByteArray ProbeLineFormat::header() const
{
    return csv_ ? QByteArray("host,port,kind,ip,exit_ip,verdict,level,ms,status,failure,country,asn,org\r\n")
                : QByteArray();
}

QByteArray ProbeLineFormat::line(const ProbeResult &result, const history::GeoFacts *facts) const
{
    const QByteArray country = facts ? facts->country.toUtf8() : QByteArray();
    if (csv_) {
        // The order must match the names in header(). A status that is not positive, a failure of
        // None and missing GeoIP facts give empty fields, so the number of columns stays the same
        // on every line.
        const QByteArray fields[] = {
            redactProxyText(result.host),
            result.port,
            kindName(result),
            result.ip,
            result.exitIp,
            verdictText(result.verdict).toByteArray(),
            anonymityLevelText(result.level).toByteArray(),
            QByteArray::number(result.ms),
            result.status > 0 ? QByteArray::number(result.status) : QByteArray(),
            result.failure == ProbeFailure::None ? QByteArray() : probeFailureName(result.failure).toLatin1(),
            country,
            facts && facts->asn ? QByteArray::number(*facts->asn) : QByteArray(),
            facts ? facts->org.toUtf8() : QByteArray(),
        };
        QByteArray out;
        for (const QByteArray &field : fields) {
            // Comparing addresses finds the first element, the only one without a comma before it;
            // comparing values would also match later fields with equal text.
            if (&field != &fields[0])
                out += ',';
            out += csvField(field);
        }
        return out + "\r\n";
    }
    QByteArray out;
    // Values go in without quoting or escaping, so a template's separators are not protected from
    // the data. These lines end in a line feed alone, the CSV ones in CR and LF.
    for (const Piece &piece : pieces_) {
        switch (piece.field) {
        case Field::Literal:
            out += piece.text;
            break;
        case Field::Host:
            out += bareHost(result);
            break;
        case Field::Port:
            out += result.port;
            break;
        case Field::Kind:
            out += kindName(result);
            break;
        case Field::Ip:
            out += result.ip;
            break;
        case Field::ExitIp:
            out += result.exitIp;
            break;
        case Field::Level:
            out += anonymityLevelText(result.level);
            break;
        case Field::Ms:
            out += QByteArray::number(result.ms);
            break;
        case Field::Country:
            out += country;
            break;
        }
    }
    return out + '\n';
}

} // namespace vandrel::cli
