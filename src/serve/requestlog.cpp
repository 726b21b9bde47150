#include "serve/requestlog.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace vandrel::serve {

QByteArray loggedTarget(QByteArrayView target)
{
    // The authority's credentials, in an absolute URL or a bare authority.
    const qsizetype schemeEnd = target.indexOf("://");
    const qsizetype authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype authorityEnd = target.size();
    for (const char stop : {'/', '?', '#'}) {
        const qsizetype at = target.indexOf(stop, authorityStart);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    const qsizetype at = target.first(authorityEnd).lastIndexOf('@');
    QByteArray text;
    if (at >= authorityStart)
        text = target.first(authorityStart).toByteArray() + target.sliced(at + 1).toByteArray();
    else
        text = target.toByteArray();
    const auto plain = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && c != '\\';
    };
    if (text.size() < 512 && std::all_of(text.cbegin(), text.cend(), plain))
        return text;
    QByteArray out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '\\') {
            out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
        if (out.size() >= 512) {
            out += "...";
            break;
        }
    }
    return out;
}

namespace {

void appendNumber(QByteArray &out, qint64 value)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end.ptr - digits);
}

// The time as Qt::ISODateWithMs writes it in UTC (2026-01-05T09:04:02.117Z);
// the date and time of the second are made once a second.
void appendTimestamp(QByteArray &out)
{
    static thread_local qint64 second = -1;
    static thread_local QByteArray secondText;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (now != second) {
        second = now;
        secondText = QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODate).toLatin1();
        secondText.chop(1); // its Z
    }
    const int milli = int(ms - now * 1000);
    const char digits[] = {'.', char('0' + milli / 100), char('0' + milli / 10 % 10), char('0' + milli % 10), 'Z'};
    out += secondText;
    out.append(digits, sizeof digits);
}

} // namespace

void RequestLog::appendLine(QByteArray &out, const RequestRecord &r, int worker)
{
    appendTimestamp(out);
    out += ' ';
    out += r.client;
    out += ' ';
    out += r.method;
    out += ' ';
    out += loggedTarget(r.target);
    out += " upstream=";
    out += r.upstream.isEmpty() ? QByteArrayView("-") : QByteArrayView(r.upstream);
    out += " status=";
    appendNumber(out, r.status);
    out += " up=";
    appendNumber(out, r.bytesUp);
    out += " down=";
    appendNumber(out, r.bytesDown);
    out += " ms=";
    appendNumber(out, r.ms);
    out += " connect-ms=";
    if (r.connectMs < 0)
        out += '-';
    else
        appendNumber(out, r.connectMs);
    out += " tries=";
    appendNumber(out, r.tries);
    if (!r.note.isEmpty()) {
        out += " error=";
        out += r.note;
    }
    if (worker >= 0) {
        out += " worker=";
        appendNumber(out, worker);
    }
    out += '\n';
}

QByteArray RequestLog::line(const RequestRecord &record, int worker)
{
    QByteArray text;
    appendLine(text, record, worker);
    return text;
}

RequestLog::RequestLog(bool enabled, int worker)
    : enabled_(enabled)
    , worker_(worker)
{
    // At the end of the turn, before the loop waits: the turn's other lines
    // go with it. A zero-time timer where there is no loop yet (it costs
    // the loop a turn of its own).
    if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance()) {
        endOfTurn_ = QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [this] { flush(); });
    } else {
        flushTimer_.setSingleShot(true);
        flushTimer_.setInterval(0);
        QObject::connect(&flushTimer_, &QTimer::timeout, [this] { flush(); });
    }
}

RequestLog::~RequestLog()
{
    QObject::disconnect(endOfTurn_);
    flush();
}

void RequestLog::write(const RequestRecord &record)
{
    if (!enabled_)
        return;
    // A line is far below PipeAtOnce (the target is cut at 512 bytes): the
    // lines so far go out when this one would not fit beside them.
    const qsizetype before = pending_.size();
    appendLine(pending_, record, worker_);
    if (pending_.size() > PipeAtOnce) {
        const QByteArray text = pending_.sliced(before);
        pending_.truncate(before);
        flush();
        pending_ = text;
    }
    if (!endOfTurn_ && !flushTimer_.isActive())
        flushTimer_.start();
}

void RequestLog::flush()
{
    if (pending_.isEmpty())
        return;
    flushTimer_.stop();
    // Below the output's buffer: the flush writes it whole.
    std::fwrite(pending_.constData(), 1, size_t(pending_.size()), stdout);
    std::fflush(stdout);
    pending_.clear();
}

} // namespace vandrel::serve
