#pragma once

#include "cli/checkplan.h"
#include "cli/rundriver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace vandrel::cli {

// --watch: pass after pass over the list, each started the interval after
// the start of the one before (at once when that one took longer). Every
// pass is a run of its own (RunDriver): it reads the list anew, saves by the
// policy and records into the history. A stop between passes ends at once,
// one during a pass ends that pass as a stop does; a pass that fails (its
// list unreadable, its results or history not written, no list at a URL
// with an entry) ends the watch with its status. The lists at URLs are
// fetched again at every pass, merged by one pool for the whole watch: an
// entry that left every list is checked in one pass more.
class WatchLoop : public QObject
{
    Q_OBJECT

public:
    explicit WatchLoop(CheckPlan plan, QObject *parent = nullptr);
    ~WatchLoop() override;

    void start();
    void stop(int exitStatus);

Q_SIGNALS:
    void done(int exitStatus);

private:
    void startPass();
    void passDone(int status);

    const CheckPlan plan_;
    std::shared_ptr<SourcePool> sourcePool_;
    std::unique_ptr<RunDriver> driver_;
    QTimer next_;
    QElapsedTimer passStart_;
    int passes_ = 0;
    // The passes write their lines into one standard output: one CSV header.
    bool csvHeaderWritten_ = false;
    int stopStatus_ = 0;
};

} // namespace vandrel::cli
