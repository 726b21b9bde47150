/*
 * Reads the top-level rows through the display role; a cell without text stays as an empty field,
 * so columns keep their places.
 */
#include "tablerows.h"

#include <QAbstractItemModel>

QStringList shownRows(const QAbstractItemModel *model)
{
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells.append(model->index(r, c).data().toString());
        rows.append(cells.join(QLatin1Char('\t')));
    }
    return rows;
}
