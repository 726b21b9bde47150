#include "serve/bytebuffer.h"

#include <cstring>
#include <vector>

namespace vandrel::serve {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer sees every block's own life.
constexpr size_t Spares = 0;
#else
constexpr size_t Spares = ByteBuffer::SpareBlocks;
#endif

std::vector<std::unique_ptr<char[]>> &spareBlocks()
{
    static thread_local std::vector<std::unique_ptr<char[]>> blocks;
    return blocks;
}

} // namespace

char *ByteBuffer::space()
{
    if (!storage_) {
        std::vector<std::unique_ptr<char[]>> &spare = spareBlocks();
        if (capacity_ == DefaultCapacity && !spare.empty()) {
            storage_ = std::move(spare.back());
            spare.pop_back();
        } else {
            storage_ = std::make_unique_for_overwrite<char[]>(size_t(capacity_)); // not zeroed: written before read
        }
    }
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
    if (storage_ && capacity_ == DefaultCapacity) {
        std::vector<std::unique_ptr<char[]>> &spare = spareBlocks();
        if (spare.size() < Spares) {
            if (spare.capacity() == 0)
                spare.reserve(Spares);
            spare.push_back(std::move(storage_));
        }
    }
    storage_.reset();
    start_ = 0;
    end_ = 0;
}

} // namespace vandrel::serve
