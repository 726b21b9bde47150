/*
 * Presents the session's table to Qt's item views without holding a copy of the cells; only the
 * column titles are stored here. Since the model can't notice a write by itself, whoever changes a
 * cell must report it through cellChanged() or cellsChanged() for the views to refresh. Replacing
 * the whole table goes through a model reset driven by two session signals.
 */
#include "gui/proxytablemodel.h"

#include "core/list/checksession.h"
#include "core/list/proxyentry.h"

#include <algorithm>
#include <limits>

using vandrel::ProxyTable;

TProxyTableModel::TProxyTableModel(const vandrel::CheckSession &session, QObject *parent)
    : QAbstractTableModel(parent)
    , session_(session)
{
    // The two signals must come as a pair around the replacement: views drop their indexes at the
    // first and read the new row count at the second.
    connect(&session, &vandrel::CheckSession::tableAboutToBeReplaced, this, &TProxyTableModel::beginResetModel);
    connect(&session, &vandrel::CheckSession::tableReplaced, this, &TProxyTableModel::endResetModel);
}

const ProxyTable &TProxyTableModel::table() const
{
    return session_.table();
}

void TProxyTableModel::cellChanged(qsizetype row, int column)
{
    // index() returns an invalid index for a row or column outside the model.
    const QModelIndex changed = index(int(row), column);
    Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
}

void TProxyTableModel::cellsChanged(qsizetype first, qsizetype last, int column)
{
    // Rows past what an item view counts are not shown.
    const int shown = rowCount();
    // Also covers an empty table, where shown is 0, and an empty range. Without it the index rows
    // could lie outside the model.
    if (first >= shown || last < first)
        return;
    // With 100 rows shown, a change of rows 90 to 150 is reported as 90 to 99.
    const int end = int(std::min<qsizetype>(last, shown - 1));
    Q_EMIT dataChanged(index(int(first), column), index(end, column), {Qt::DisplayRole});
}

int TProxyTableModel::rowCount(const QModelIndex &parent) const
{
    // A cell has no children; in a flat table only the invalid root index has rows.
    if (parent.isValid())
        return 0;
    // Item views count rows in int; a list longer than that shows its head.
    return int(std::min<qsizetype>(table().rowCount(), std::numeric_limits<int>::max()));
}

int TProxyTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ProxyTable::ColumnCount;
}

QVariant TProxyTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    const QByteArrayView cell = table().cell(index.row(), index.column());
    // A password is not for the screen: `user:***@host`, as vandrel-check
    // prints it; the list file keeps the entry whole.
    if (index.column() == ProxyTable::Host)
        return QString::fromLatin1(vandrel::redactProxyText(cell));
    // Latin-1 maps every byte to one character, so no cell can fail to decode.
    return QString::fromLatin1(cell);
}

QVariant TProxyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The vertical header gets no text from here, nor does any role but display.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ProxyTable::ColumnCount)
        return titles_[size_t(section)];
    return {};
}

bool TProxyTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    // Both roles write the same title, because headerData() keeps no separate edit value.
    if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0
        || section >= ProxyTable::ColumnCount)
        return false;
    titles_[size_t(section)] = value.toString();
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags TProxyTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without ItemIsEditable the views offer no editor, so the user can't change a cell in place.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
