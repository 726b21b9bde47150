#pragma once

#include <QString>

#include <stdexcept>

namespace vandrel::history {

// A history that cannot be opened, read or written, or a GeoIP database
// that cannot be read. message() names the database and the reason.
class HistoryError : public std::runtime_error
{
public:
    explicit HistoryError(const QString &message)
        : std::runtime_error(message.toStdString())
        , message_(message)
    {
    }
    const QString &message() const { return message_; }

private:
    QString message_;
};

} // namespace vandrel::history
