#include "gui/proxytableview.h"

#include <QScrollBar>

void TProxyTableView::verticalScrollbarValueChanged(int value)
{
    // QAbstractItemView's own handler looks up the pointer to update the
    // row under it; the window knows from its enter and leave events whether
    // the pointer is over the rows at all.
    if (viewport()->underMouse()) {
        QTableView::verticalScrollbarValueChanged(value);
        return;
    }
    // What the handler does besides: a model that loads rows as they are
    // needed is asked for more at the bottom.
    if (model() && verticalScrollBar()->maximum() == value && model()->canFetchMore(rootIndex()))
        model()->fetchMore(rootIndex());
}
