#include "serve/requestlog.h"

#include <QDateTime>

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

QByteArray RequestLog::line(const RequestRecord &r, int worker)
{
    const QByteArray when = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    QByteArray text = when + ' ' + r.client + ' ' + r.method + ' ' + loggedTarget(r.target) + " upstream="
        + (r.upstream.isEmpty() ? QByteArray("-") : r.upstream) + " status=" + QByteArray::number(r.status) + " up="
        + QByteArray::number(r.bytesUp) + " down=" + QByteArray::number(r.bytesDown) + " ms=" + QByteArray::number(r.ms)
        + " connect-ms=" + (r.connectMs < 0 ? QByteArray("-") : QByteArray::number(r.connectMs))
        + " tries=" + QByteArray::number(r.tries);
    if (!r.note.isEmpty())
        text += " error=" + r.note;
    if (worker >= 0)
        text += " worker=" + QByteArray::number(worker);
    return text + '\n';
}

RequestLog::RequestLog(bool enabled, int worker)
    : enabled_(enabled)
    , worker_(worker)
{
    // At the end of the turn: the turn's other lines go with it.
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    QObject::connect(&flushTimer_, &QTimer::timeout, [this] { flush(); });
}

RequestLog::~RequestLog()
{
    flush();
}

void RequestLog::write(const RequestRecord &record)
{
    if (!enabled_)
        return;
    // A line is far below PipeAtOnce (the target is cut at 512 bytes).
    const QByteArray text = line(record, worker_);
    if (pending_.size() + text.size() > PipeAtOnce)
        flush();
    pending_ += text;
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void RequestLog::flush()
{
    flushTimer_.stop();
    if (pending_.isEmpty())
        return;
    // Below the output's buffer: the flush writes it whole.
    std::fwrite(pending_.constData(), 1, size_t(pending_.size()), stdout);
    std::fflush(stdout);
    pending_.clear();
}

} // namespace vandrel::serve
