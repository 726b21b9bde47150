#pragma once

#include "core/check/proberesult.h"
#include "history/geoip.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vandrel::cli {

// How --format writes a line for each finished probe: CSV (RFC 4180, a
// header line first), or a template whose fields {host}, {port}, {kind},
// {ip}, {exit_ip}, {level}, {ms} and {country} are filled in ("{{" and "}}"
// are braces), such as "socks5://{host}:{port}".
class ProbeLineFormat
{
public:
    static constexpr char FieldNames[] = "{host}, {port}, {kind}, {ip}, {exit_ip}, {level}, {ms}, {country}";

    // "csv" or a template; nothing and `why` set for a template with an
    // unknown field or an unpaired brace.
    static std::optional<ProbeLineFormat> parse(const QString &text, QString *why);

    bool csv() const { return csv_; }
    // The header line of CSV; empty for a template.
    QByteArray header() const;
    // The line of one result, its line break included; `facts` from the
    // GeoIP databases, or null.
    QByteArray line(const ProbeResult &result, const history::GeoFacts *facts) const;

private:
    enum class Field { Literal, Host, Port, Kind, Ip, ExitIp, Level, Ms, Country };
    struct Piece
    {
        Field field = Field::Literal;
        QByteArray text; // for Literal
    };

    bool csv_ = false;
    std::vector<Piece> pieces_;
};

// A field of a CSV line as RFC 4180 writes it: quoted, its quotes doubled,
// when it holds a comma, a quote or a line break.
QByteArray csvField(QByteArrayView text);

} // namespace vandrel::cli
