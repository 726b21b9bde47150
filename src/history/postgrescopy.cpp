#include "history/postgrescopy.h"

#include "history/driverhandle.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>

namespace vandrel::history {

namespace {

const char CopyStatement[] = "COPY probes (checked_at, host, port, kind, address, exit_address, verdict, level, ms, "
                             "status, failure, blame, judge, country, asn, org) FROM STDIN";

void appendNull(QByteArray &out)
{
    out += "\\N";
}

// The escape COPY's text form has for a byte, or null where the byte goes
// as it is.
const char *escapeOf(char c)
{
    switch (c) {
    case '\\':
        return "\\\\";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    default:
        return nullptr;
    }
}

// A value as COPY's text form reads it: a backslash, tab, line feed and
// carriage return escaped, everything else as it is, in runs.
void appendEscaped(QByteArray &out, QByteArrayView bytes)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (const char *escape = escapeOf(bytes[i])) {
            out.append(bytes.sliced(run, i - run));
            out.append(escape);
            run = i + 1;
        }
    }
    out.append(bytes.sliced(run));
}

// Latin-1 bytes (the port as written) as escaped UTF-8.
void appendLatin1(QByteArray &out, QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            out += char(0xc0 | (byte >> 6));
            out += char(0x80 | (byte & 0x3f));
        } else if (const char *escape = escapeOf(c)) {
            out += escape;
        } else {
            out += c;
        }
    }
}

// Empty texts are NULL, as in ProbeRecord.
void appendText(QByteArray &out, const QByteArray &text)
{
    if (text.isEmpty())
        appendNull(out);
    else
        appendEscaped(out, text);
}

// BYTEA in its hex form, "\x..." (the backslash escaped for COPY): every
// byte survives, a NUL included.
void appendBytes(QByteArray &out, const QByteArray &bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    out += "\\\\x";
    const qsizetype at = out.size();
    out.resize(at + 2 * bytes.size());
    char *hex = out.data() + at;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *hex++ = Digits[byte >> 4];
        *hex++ = Digits[byte & 0xf];
    }
}

void appendNumber(QByteArray &out, qint64 number)
{
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, end - digits);
}

void appendRow(QByteArray &out, const ProbeRecord &p)
{
    appendNumber(out, p.checkedAt);
    out += '\t';
    appendBytes(out, p.host);
    out += '\t';
    appendLatin1(out, p.port);
    out += '\t';
    appendText(out, p.kind);
    out += '\t';
    appendText(out, p.address);
    out += '\t';
    appendText(out, p.exitAddress);
    out += '\t';
    appendText(out, p.verdict);
    out += '\t';
    appendText(out, p.level);
    out += '\t';
    appendNumber(out, p.ms);
    out += '\t';
    if (p.status > 0)
        appendNumber(out, p.status);
    else
        appendNull(out);
    out += '\t';
    appendText(out, p.failure);
    out += '\t';
    appendText(out, p.blame);
    out += '\t';
    appendText(out, p.judge);
    out += '\t';
    appendText(out, p.country);
    out += '\t';
    if (p.asn)
        appendNumber(out, *p.asn);
    else
        appendNull(out);
    out += '\t';
    appendText(out, p.org);
    out += '\n';
}

PGconn *connectionHandle(const QSqlDatabase &db)
{
    // PGconn is libpq's name for its struct pg_conn; Qt's type name is
    // either.
    return static_cast<PGconn *>(driverHandle(db, {"PGconn*", "pg_conn*"}));
}

QString connectionError(PGconn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

struct ResultFree
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// The results that follow a statement, up to the last; the reason of the
// first that failed, or empty.
QString drainResults(PGconn *conn)
{
    QString error;
    while (Result result{PQgetResult(conn)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.isEmpty())
            error = QString::fromUtf8(PQresultErrorMessage(result.get())).trimmed();
    }
    return error;
}

} // namespace

QByteArray copyText(const std::vector<ProbeRecord> &probes)
{
    QByteArray out;
    out.reserve(qsizetype(probes.size()) * 160);
    for (const ProbeRecord &p : probes)
        appendRow(out, p);
    return out;
}

PostgresCopy::PostgresCopy(QSqlDatabase &db)
    : db_(db)
{
}

PostgresCopy::~PostgresCopy()
{
    if (!pending_)
        return;
    if (PGconn *conn = connectionHandle(db_)) {
        drainResults(conn);
        Result(PQexec(conn, "ROLLBACK"));
    }
}

QString PostgresCopy::send(const std::vector<ProbeRecord> &probes)
{
    if (QString error = settle(); !error.isEmpty())
        return error;
    if (probes.empty())
        return {};
    return start(copyText(probes));
}

QString PostgresCopy::start(const QByteArray &rows)
{
    PGconn *conn = connectionHandle(db_);
    if (!conn)
        return QStringLiteral("Qt's PostgreSQL driver gave no connection handle");
    // Qt's driver talks UTF-8 to the server; the texts are sent so.
    if (std::strcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") != 0 && PQsetClientEncoding(conn, "UTF8") != 0)
        return connectionError(conn);
    const auto failed = [conn](const Result &result) {
        const QString error = QString::fromUtf8(PQresultErrorMessage(result.get())).trimmed();
        return error.isEmpty() ? connectionError(conn) : error;
    };
    if (const Result begin{PQexec(conn, "BEGIN")}; PQresultStatus(begin.get()) != PGRES_COMMAND_OK)
        return failed(begin);
    const auto rollBack = [conn] { Result(PQexec(conn, "ROLLBACK")); };
    if (const Result copy{PQexec(conn, CopyStatement)}; PQresultStatus(copy.get()) != PGRES_COPY_IN) {
        const QString error = failed(copy);
        rollBack();
        return error;
    }
    // In pieces well within what one call takes (an int's worth).
    constexpr qsizetype Piece = 1 << 20;
    for (qsizetype sent = 0; sent < rows.size(); sent += Piece) {
        const qsizetype size = std::min(Piece, rows.size() - sent);
        if (PQputCopyData(conn, rows.constData() + sent, int(size)) != 1) {
            const QString error = connectionError(conn);
            PQputCopyEnd(conn, "the rows could not be sent");
            drainResults(conn);
            rollBack();
            return error;
        }
    }
    if (PQputCopyEnd(conn, nullptr) != 1) {
        const QString error = connectionError(conn);
        drainResults(conn);
        rollBack();
        return error;
    }
    pending_ = true;
    return {};
}

QString PostgresCopy::settle()
{
    if (!pending_)
        return {};
    pending_ = false;
    PGconn *conn = connectionHandle(db_);
    if (!conn)
        return QStringLiteral("Qt's PostgreSQL driver gave no connection handle");
    if (const QString error = drainResults(conn); !error.isEmpty()) {
        Result(PQexec(conn, "ROLLBACK"));
        return error;
    }
    const Result commit{PQexec(conn, "COMMIT")};
    if (PQresultStatus(commit.get()) != PGRES_COMMAND_OK) {
        const QString error = QString::fromUtf8(PQresultErrorMessage(commit.get())).trimmed();
        return error.isEmpty() ? connectionError(conn) : error;
    }
    return {};
}

} // namespace vandrel::history
