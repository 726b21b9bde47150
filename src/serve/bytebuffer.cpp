#include "serve/bytebuffer.h"

#include <cstring>

namespace vandrel::serve {

char *ByteBuffer::space()
{
    if (!storage_)
        storage_ = std::make_unique_for_overwrite<char[]>(size_t(capacity_)); // not zeroed: written before read
    if (start_ > 0) {
        std::memmove(storage_.get(), storage_.get() + start_, size_t(size()));
        end_ -= start_;
        start_ = 0;
    }
    return storage_.get() + end_;
}

void ByteBuffer::consume(qsizetype count)
{
    start_ += count;
    // Emptied, it keeps its storage for the next bytes of a stream that is
    // moving; clear() gives it back once the stream waits.
    if (start_ >= end_)
        start_ = end_ = 0;
}

qsizetype ByteBuffer::append(QByteArrayView bytes)
{
    const qsizetype count = std::min(bytes.size(), spaceSize());
    if (count > 0) {
        std::memcpy(space(), bytes.data(), size_t(count));
        produced(count);
    }
    return count;
}

void ByteBuffer::clear()
{
    storage_.reset();
    start_ = 0;
    end_ = 0;
}

} // namespace vandrel::serve
