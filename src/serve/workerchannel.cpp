#include "serve/workerchannel.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vandrel::serve {

std::optional<WorkerRole> takeWorkerRole()
{
    const char *text = std::getenv(WorkerVariable);
    if (!text)
        return std::nullopt;
    const QList<QByteArray> fields = QByteArray(text).split(':');
    unsetenv(WorkerVariable);
    if (fields.size() != 5)
        return std::nullopt;
    WorkerRole role;
    role.index = fields[0].toInt();
    role.parent = fields[1].toLongLong();
    role.http = fields[2].toInt();
    role.socks = fields[3].toInt();
    role.control = fields[4].toInt();
    return role;
}

QByteArray workerRoleText(const WorkerRole &role)
{
    return QByteArray::number(role.index) + ':' + QByteArray::number(role.parent) + ':' + QByteArray::number(role.http)
        + ':' + QByteArray::number(role.socks) + ':' + QByteArray::number(role.control);
}

WorkerChannel::WorkerChannel(int descriptor, std::function<QByteArray()> figures, QObject *parent)
    : QObject(parent)
    , descriptor_(descriptor)
    , figures_(std::move(figures))
    , notifier_(new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this))
    , writable_(new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Write, this))
{
    fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
    fcntl(descriptor_, F_SETFL, fcntl(descriptor_, F_GETFL) | O_NONBLOCK);
    writable_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, &WorkerChannel::readRequests);
    connect(writable_, &QSocketNotifier::activated, this, &WorkerChannel::writeAnswers);
}

WorkerChannel::~WorkerChannel()
{
    delete notifier_;
    delete writable_;
    close(descriptor_);
}

void WorkerChannel::readRequests()
{
    char requests[256];
    const ssize_t got = recv(descriptor_, requests, sizeof requests, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        notifier_->setEnabled(false);
        Q_EMIT parentGone();
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        if (requests[i] != '\n')
            continue;
        const QByteArray text = figures_();
        out_ += QByteArray::number(text.size()) + '\n' + text;
    }
    writeAnswers();
}

void WorkerChannel::writeAnswers()
{
    while (!out_.isEmpty()) {
        const ssize_t n = send(descriptor_, out_.constData(), size_t(out_.size()), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            // The parent's end is gone; its closing is read next.
            out_.clear();
            break;
        }
        out_.remove(0, n);
    }
    writable_->setEnabled(!out_.isEmpty());
}

} // namespace vandrel::serve
