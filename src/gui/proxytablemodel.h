#pragma once

#include "core/proxytable.h"

#include <QAbstractTableModel>

#include <array>

// The proxy table as the grid shows it: the core's table, read on demand, with
// the titles as the horizontal header. Cells are 8-bit text and show one
// character per byte.
class TProxyTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TProxyTableModel(QObject *parent = nullptr);

    const vandrel::ProxyTable &table() const { return table_; }
    // For writers that change cells themselves (a check run) and then say
    // so through cellChanged().
    vandrel::ProxyTable &table() { return table_; }
    void setTable(vandrel::ProxyTable table);
    void cellChanged(qsizetype row, int column);

    QByteArrayView cell(qsizetype row, int column) const { return table_.cell(row, column); }
    void setCell(qsizetype row, int column, QByteArrayView text);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    vandrel::ProxyTable table_;
    std::array<QString, vandrel::ProxyTable::ColumnCount> titles_;
};
