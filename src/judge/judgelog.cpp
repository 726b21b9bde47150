/*
 * Queues the judge's log lines in memory and writes them out in small pieces. access() and
 * message() only append; the bytes leave through writeSome(), one write a call. Lines that find no
 * room are counted in their queue, and tellDropped() collects the counts and queues a notice on
 * standard error.
 */
#include "judge/judgelog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace vandrel {

namespace {

#if defined(PIPE_BUF)
constexpr qsizetype writeChunk = PIPE_BUF;
#else
constexpr qsizetype writeChunk = 512;
#endif

long long writeRaw(int descriptor, const char *data, qsizetype size)
{
#if defined(_WIN32)
    return _write(descriptor, data, static_cast<unsigned>(size));
#else
    return ::write(descriptor, data, static_cast<size_t>(size));
#endif
}

} // namespace

OutputQueue::OutputQueue(int descriptor, qsizetype capacity)
    : descriptor_(descriptor)
    , capacity_(capacity)
{
}

bool OutputQueue::hasRoomFor(qsizetype bytes) const
{
    // Only bytes still unwritten count against the capacity: with 60000 in the buffer and 50000 of
    // them written, 10000 are held, and a capacity of 65536 has room for 55536 more.
    return !broken_ && buffer_.size() - written_ + bytes <= capacity_;
}

bool OutputQueue::append(QByteArrayView line)
{
    if (broken_)
        return false; // told once, when it broke
    if (!hasRoomFor(line.size())) {
        ++dropped_;
        return false;
    }
    if (written_ > 0 && written_ == buffer_.size()) {
        buffer_.clear();
        written_ = 0;
    } else if (written_ > capacity_ / 2) {
        // The written part is cut off only once it exceeds half the capacity, so that the rest is
        // not moved for every line. Until then the buffer itself may grow larger than the
        // capacity.
        buffer_.remove(0, written_);
        written_ = 0;
    }
    buffer_.append(line);
    return true;
}

void OutputQueue::writeSome()
{
    if (!hasPending())
        return;
    const qsizetype size = std::min(writeChunk, buffer_.size() - written_);
    const long long done = writeRaw(descriptor_, buffer_.constData() + written_, size);
    if (done < 0) {
        // Nothing was written, so written_ stays and the next call tries the same bytes again.
        if (errno == EINTR || errno == EAGAIN)
            return;
        // Its reader has gone: the rest is lost, and so is what comes.
        broken_ = true;
        // Counts line ends in the unwritten rest, so a line cut off in the middle counts as
        // dropped too.
        dropped_ += buffer_.sliced(written_).count('\n');
        buffer_.clear();
        written_ = 0;
        return;
    }
    written_ += static_cast<qsizetype>(done);
    if (written_ == buffer_.size()) {
        buffer_.clear();
        written_ = 0;
    }
}

qint64 OutputQueue::takeDropped()
{
    return std::exchange(dropped_, 0);
}

JudgeLog::JudgeLog(bool quiet, int out, int err)
    : quiet_(quiet)
    , out_(out, capacity)
    , err_(err, capacity)
{
}

void JudgeLog::access(QByteArrayView line)
{
    if (quiet_)
        return;
    out_.append(line.toByteArray() + '\n');
}

void JudgeLog::message(QByteArrayView text)
{
    if (quiet_)
        return;
    err_.append("vandrel-judge: " + text.toByteArray() + '\n');
}

void JudgeLog::tellDropped()
{
    // The counts are kept here across calls, because a notice may have to wait.
    accessDropped_ += out_.takeDropped();
    messagesDropped_ += err_.takeDropped();
    // Told once the output has caught up (all it held is written), so once
    // for every time its reader fell behind.
    const auto tell = [this](qint64 &count, const char *what, const OutputQueue &queue) {
        if (count == 0 || queue.hasPending())
            return;
        const QByteArray notice = "vandrel-judge: " + QByteArray::number(count) + what + '\n';
        // If the notice does not fit, its count stays for a later call.
        if (err_.append(notice))
            count = 0;
        else
            err_.takeDropped(); // the notice itself is no lost line
    };
    tell(accessDropped_, " lines of the request log dropped: standard output was not read fast enough", out_);
    // This comes second on purpose or not at all in the same call: a request log notice just
    // queued leaves standard error pending, so the count of messages waits until that has been
    // written.
    tell(messagesDropped_, " messages dropped: standard error was not read fast enough", err_);
}

} // namespace vandrel
