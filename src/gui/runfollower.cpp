#include "gui/runfollower.h"

#include "core/check/checkrun.h"
#include "gui/statusbar.h"

#include <QTableView>

TRunFollower::TRunFollower(const vandrel::CheckRun &run, QTableView *table, TStatusBar *statusBar, QObject *parent)
    : QObject(parent)
    , run_(run)
    , table_(table)
    , statusBar_(statusBar)
{
    connect(&run, &vandrel::CheckRun::rowStarted, this, &TRunFollower::rowStarted);
    connect(&run, &vandrel::CheckRun::probeActivity, this, &TRunFollower::activity);
    connect(&run, &vandrel::CheckRun::rowFinished, this, &TRunFollower::rowFinished);
    connect(&run, &vandrel::CheckRun::finished, this, [this] {
        followed_ = -1;
        activities_.clear();
    });
}

void TRunFollower::rowStarted(qsizetype row)
{
    // Rows start in table order: a row that starts is the earliest in
    // flight only when none before it still runs.
    if (run_.currentRow() == row)
        follow(row);
}

void TRunFollower::activity(qsizetype row, vandrel::ProbeActivity activity)
{
    if (activity == vandrel::ProbeActivity::Done)
        activities_.remove(row);
    else
        activities_.insert(row, activity);
    if (row == followed_)
        statusBar_->setPanelText(0, vandrel::probeActivityText(activity));
}

void TRunFollower::rowFinished(const vandrel::ProbeResult &result)
{
    activities_.remove(result.row);
    if (result.row != followed_)
        return;
    followed_ = -1;
    // The next earliest, already under way; none when the run goes one
    // probe at a time, whose next row starts after this.
    if (const qsizetype next = run_.currentRow(); next >= 0)
        follow(next);
}

void TRunFollower::follow(qsizetype row)
{
    followed_ = row;
    table_->selectRow(int(row));
    table_->scrollTo(table_->model()->index(int(row), 0));
    const auto known = activities_.constFind(row);
    statusBar_->setPanelText(0, known == activities_.cend() ? QString() : vandrel::probeActivityText(*known));
}
