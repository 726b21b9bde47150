#pragma once

#include <QStringList>

class QAbstractItemModel;

// A table as the user sees it: every row's cells, TAB-joined.
QStringList shownRows(const QAbstractItemModel *model);
