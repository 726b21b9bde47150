#pragma once

#include <QTableView>

// The proxy table's view: a QTableView that does not ask the display server
// where the pointer is on every scroll step while the pointer is elsewhere.
// A check run scrolls the table row by row, a thousand times a second, and
// on X11 each such question is a round trip to the server that the next
// probe waits for; with the pointer off the table its answer changes nothing.
class TProxyTableView : public QTableView
{
    Q_OBJECT

public:
    using QTableView::QTableView;

protected Q_SLOTS:
    void verticalScrollbarValueChanged(int value) override;
};
