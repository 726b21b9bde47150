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
{
    fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
    connect(notifier_, &QSocketNotifier::activated, this, &WorkerChannel::readRequests);
}

WorkerChannel::~WorkerChannel()
{
    delete notifier_;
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
        // The parent waits for the answer: written whole, blocking.
        const QByteArray text = figures_();
        const QByteArray answer = QByteArray::number(text.size()) + '\n' + text;
        qsizetype sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = send(descriptor_, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            sent += n;
        }
    }
}

} // namespace vandrel::serve
