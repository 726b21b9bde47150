#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vandrel {

// One output of the judge (standard output or standard error) that never
// blocks the loop: lines go into a bounded buffer, and the loop writes it
// when poll() says the descriptor is writable, at most PIPE_BUF bytes a
// turn, which a pipe then takes without waiting. The descriptor stays as it
// is (no O_NONBLOCK: it may be shared with the parent's terminal or the
// journal). A line that finds the buffer full is dropped, and counted.
class OutputQueue
{
public:
    OutputQueue(int descriptor, qsizetype capacity);

    int descriptor() const { return descriptor_; }
    // Whether there is something to write (and the descriptor still takes it).
    bool hasPending() const { return !broken_ && written_ < buffer_.size(); }
    bool hasRoomFor(qsizetype bytes) const;
    // Queues `line` (ended by '\n'), or drops it when it does not fit.
    bool append(QByteArrayView line);
    // The descriptor is writable: one write. A descriptor that fails (its
    // reader gone) takes nothing more; what it held counts as dropped.
    void writeSome();

    // Lines dropped since the last call.
    qint64 takeDropped();

private:
    int descriptor_;
    qsizetype capacity_;
    QByteArray buffer_;
    qsizetype written_ = 0; // of buffer_
    qint64 dropped_ = 0;
    bool broken_ = false;
};

// The judge's log: the access log, a line a request, on standard output, and
// the messages (its own and libmicrohttpd's) on standard error, both through
// an OutputQueue. Quiet, both are silent. Lines dropped are counted and told
// on standard error once the output they were meant for has caught up.
class JudgeLog
{
public:
    static constexpr qsizetype capacity = 64 * 1024;

    explicit JudgeLog(bool quiet, int out = 1, int err = 2);

    void access(QByteArrayView line);  // without its '\n'
    void message(QByteArrayView text); // "vandrel-judge: " is put before it

    OutputQueue &standardOutput() { return out_; }
    OutputQueue &standardError() { return err_; }
    // After writeSome() on either: tells what was dropped, when it can.
    void tellDropped();

private:
    bool quiet_;
    OutputQueue out_;
    OutputQueue err_;
    qint64 accessDropped_ = 0;
    qint64 messagesDropped_ = 0;
};

} // namespace vandrel
