#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <memory>

namespace vandrel::serve {

// A first-in first-out run of bytes of a fixed capacity, on its way from one
// stream to another. Its storage is taken when the first byte comes and given
// back by clear() (which the relays call when a stream has nothing more for
// now), so an idle connection holds none. Storage of the default capacity
// given back is kept for the next buffer, up to SpareBlocks of it a thread:
// a connection a request takes two and gives them back, and the allocator's
// work on blocks this large was a visible share of a request.
class ByteBuffer
{
public:
    static constexpr qsizetype DefaultCapacity = 16 * 1024;
    static constexpr size_t SpareBlocks = 16;
    explicit ByteBuffer(qsizetype capacity = DefaultCapacity)
        : capacity_(capacity)
    {
    }
    ~ByteBuffer() { clear(); }
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;

    qsizetype size() const { return end_ - start_; }
    bool isEmpty() const { return end_ == start_; }
    bool isFull() const { return size() == capacity_; }
    qsizetype capacity() const { return capacity_; }
    const char *data() const { return storage_.get() + start_; }
    QByteArrayView view() const { return {data(), size()}; }

    // Room at the end for up to spaceSize() bytes, then produced(count).
    char *space();
    qsizetype spaceSize() const { return capacity_ - size(); }
    void produced(qsizetype count) { end_ += count; }
    // Drops `count` bytes from the front.
    void consume(qsizetype count);
    // Appends as much of `bytes` as fits; how much that was.
    qsizetype append(QByteArrayView bytes);
    void clear();

private:
    qsizetype capacity_;
    std::unique_ptr<char[]> storage_;
    qsizetype start_ = 0;
    qsizetype end_ = 0;
};

} // namespace vandrel::serve
