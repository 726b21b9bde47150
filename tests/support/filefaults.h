#pragma once

#include <QtGlobal>

// While it lives, no file this process writes may grow past `bytes`: a write
// beyond that fails the way it fails on a full disk. Where the platform has no
// such limit, supported() is false and nothing changes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool supported() const { return supported_; }

private:
    bool supported_ = false;
    quint64 previous_ = 0;
};
