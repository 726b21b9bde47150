#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>

class QSocketNotifier;

namespace vandrel::serve {

// What a worker process is, as the process that started it tells it in the
// environment (VANDREL_SERVE_WORKER): its number, the parent's id, and the
// descriptors it inherits: the listening sockets (-1: none) and its end of
// the channel to the parent.
struct WorkerRole
{
    int index = 0;
    qint64 parent = 0;
    int http = -1;
    int socks = -1;
    int control = -1;
};

inline constexpr char WorkerVariable[] = "VANDREL_SERVE_WORKER";

// The role of this process, when it is a worker: read from the environment
// and taken out of it.
std::optional<WorkerRole> takeWorkerRole();
QByteArray workerRoleText(const WorkerRole &role);

// A worker's end of the channel to the parent: each line the parent sends
// asks for the worker's figures, answered with their length, a line break
// and the metrics text. Answers are written as the channel takes them, from
// the event loop: a parent that is slow to read never holds the worker. The
// parent's end closing (the parent is gone) is parentGone().
class WorkerChannel : public QObject
{
    Q_OBJECT

public:
    WorkerChannel(int descriptor, std::function<QByteArray()> figures, QObject *parent = nullptr);
    ~WorkerChannel() override;

Q_SIGNALS:
    void parentGone();

private:
    void readRequests();
    void writeAnswers();

    int descriptor_;
    std::function<QByteArray()> figures_;
    QSocketNotifier *notifier_;
    QSocketNotifier *writable_;
    QByteArray out_;
};

} // namespace vandrel::serve
