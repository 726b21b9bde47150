#include "history/postgrescopy.h"

#include "history/driverhandle.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace vandrel::history {

namespace {

const char CopyStatement[] = "COPY probes (checked_at, host, port, kind, address, exit_address, verdict, level, ms, "
                             "status, failure, blame, judge, country, asn, org) FROM STDIN";

// One row after another in COPY's text form, written in place into room
// made for the longest each row could be.
class RowWriter
{
public:
    explicit RowWriter(QByteArray &out)
        : out_(out)
    {
    }

    void row(const ProbeRecord &p)
    {
        const qsizetype at = out_.size();
        const qsizetype most = longest(p);
        if (out_.capacity() < at + most)
            out_.reserve(std::max(at + most, 2 * out_.capacity()));
        out_.resize(at + most);
        char *const begin = out_.data() + at;
        next_ = begin;
        number(p.checkedAt);
        tab();
        bytes(p.host);
        tab();
        latin1(p.port);
        tab();
        text(p.kind);
        tab();
        text(p.address);
        tab();
        text(p.exitAddress);
        tab();
        text(p.verdict);
        tab();
        text(p.level);
        tab();
        number(p.ms);
        tab();
        if (p.status > 0)
            number(p.status);
        else
            null();
        tab();
        text(p.failure);
        tab();
        text(p.blame);
        tab();
        text(p.judge);
        tab();
        text(p.country);
        tab();
        if (p.asn)
            number(*p.asn);
        else
            null();
        tab();
        text(p.org);
        *next_++ = '\n';
        out_.resize(at + (next_ - begin));
    }

private:
    static constexpr qsizetype Numbers = 4;
    static constexpr qsizetype Columns = 16;
    static constexpr qsizetype NumberDigits = 20; // "-9223372036854775808"

    // The most a row's text takes: a text's bytes each escaped (two), or
    // "\N"; a port's byte as two of UTF-8 or escaped; the host's as two hex
    // digits after "\\x"; the numbers' digits; a tab or line feed each.
    static qsizetype longest(const ProbeRecord &p)
    {
        const QByteArray *const texts[] = {&p.kind,    &p.address, &p.exitAddress, &p.verdict, &p.level,
                                           &p.failure, &p.blame,   &p.judge,       &p.country, &p.org};
        qsizetype most = Numbers * NumberDigits + 3 + 2 * p.host.size() + 2 * p.port.size() + Columns;
        for (const QByteArray *text : texts)
            most += 2 + 2 * text->size();
        return most;
    }

    void tab() { *next_++ = '\t'; }
    void null()
    {
        *next_++ = '\\';
        *next_++ = 'N';
    }
    void number(qint64 value) { next_ = std::to_chars(next_, next_ + NumberDigits, value).ptr; }
    // A value as COPY's text form reads it: a backslash, tab, line feed and
    // carriage return escaped, every other byte as it is.
    void escaped(char c)
    {
        switch (c) {
        case '\\':
            *next_++ = '\\';
            *next_++ = '\\';
            break;
        case '\t':
            *next_++ = '\\';
            *next_++ = 't';
            break;
        case '\n':
            *next_++ = '\\';
            *next_++ = 'n';
            break;
        case '\r':
            *next_++ = '\\';
            *next_++ = 'r';
            break;
        default:
            *next_++ = c;
        }
    }
    // Empty texts are NULL, as in ProbeRecord.
    void text(const QByteArray &value)
    {
        if (value.isEmpty()) {
            null();
            return;
        }
        for (const char c : value)
            escaped(c);
    }
    // Latin-1 bytes (the port as written) as UTF-8.
    void latin1(const QByteArray &value)
    {
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                escaped(c);
            } else {
                *next_++ = char(0xc0 | (byte >> 6));
                *next_++ = char(0x80 | (byte & 0x3f));
            }
        }
    }
    // BYTEA in its hex form, "\x..." (the backslash escaped for COPY):
    // every byte survives, a NUL included.
    void bytes(const QByteArray &value)
    {
        static constexpr char Digits[] = "0123456789abcdef";
        *next_++ = '\\';
        *next_++ = '\\';
        *next_++ = 'x';
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            *next_++ = Digits[byte >> 4];
            *next_++ = Digits[byte & 0xf];
        }
    }

    QByteArray &out_;
    char *next_ = nullptr;
};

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
    RowWriter writer(out);
    for (const ProbeRecord &p : probes)
        writer.row(p);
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
