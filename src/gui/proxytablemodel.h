#pragma once

#include "core/list/proxytable.h"

#include <QAbstractTableModel>

#include <array>

namespace vandrel {
class CheckSession;
} // namespace vandrel

// The proxy table of a check session as the grid shows it, read on demand,
// with the titles as the horizontal header. Cells are 8-bit text and show one
// character per byte. The model only reads: the session and its run write.
class TProxyTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TProxyTableModel(const vandrel::CheckSession &session, QObject *parent = nullptr);

    const vandrel::ProxyTable &table() const;
    // A writer changed a cell of the session's table ...
    void cellChanged(qsizetype row, int column);
    // ... or those of `column` in rows `first` to `last`.
    void cellsChanged(qsizetype first, qsizetype last, int column);

    QByteArrayView cell(qsizetype row, int column) const { return table().cell(row, column); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    const vandrel::CheckSession &session_;
    std::array<QString, vandrel::ProxyTable::ColumnCount> titles_;
};
