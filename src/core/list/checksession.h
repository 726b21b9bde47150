#pragma once

#include "core/list/listfile.h"
#include "core/list/proxytable.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QIODevice;

namespace vandrel {

// A proxy list as a front end works on it: the table, the file it came from
// and where the results go. A check run writes its results into the table
// and saves through the session. While a run is in progress the table is the
// run's: it cannot be loaded or replaced.
class CheckSession : public QObject
{
    Q_OBJECT

public:
    // Whether a row goes into the file a save writes.
    using RowFilter = std::function<bool(const ProxyTable &table, qsizetype row)>;
    // The rows in the order a save writes them (each row once at most).
    using RowOrder = std::function<std::vector<qsizetype>(const ProxyTable &table)>;

    explicit CheckSession(QObject *parent = nullptr);
    ~CheckSession() override;

    const ProxyTable &table() const { return table_; }
    // For the run, which writes result cells.
    ProxyTable &table() { return table_; }

    // The list file last loaded; empty before the first load.
    const QString &filePath() const { return filePath_; }

    // Reads the list file into the table and makes it the session's file.
    // Throws ListFileError when the file cannot be read or holds a bad
    // line; the table and the path then stay as they were. Returns false,
    // changing nothing, while a run is in progress.
    bool load(const QString &path);
    // Puts `table` in place of the table, with no file; false, changing
    // nothing, while a run is in progress.
    bool setTable(ProxyTable table);

    // Where save() writes: the named file when one is set, else the device
    // when one is set, else the list file itself.
    QString outputFile() const { return outputFile_; }
    void setOutputFile(const QString &path);
    // Saves then go to `device` (standard output, say), written as it is, not
    // replaced; nullptr goes back to files. The device must outlive its use.
    void setOutputDevice(QIODevice *device);
    // Only rows the filter passes are written; an empty filter writes all.
    void setRowFilter(RowFilter filter);
    // Rows are written in the order it gives; an empty order keeps the
    // table's.
    void setRowOrder(RowOrder order);
    // The lines of the list read that are no entries (comments, blank
    // lines), written back where they stood (all before the first row when
    // the rows are reordered). A load or a new table drops them.
    void setInterludes(std::vector<ListInterlude> interludes);

    // Writes the table in the list file format, replacing a file in one step.
    // Throws ListFileError naming the file and the reason.
    void save() const;

    bool isRunning() const { return running_; }

Q_SIGNALS:
    // Around every replacement of the whole table (a load, setTable).
    void tableAboutToBeReplaced();
    void tableReplaced();
    // A save wrote the table.
    void saved();

private:
    friend class CheckRun;
    void setRunning(bool running) { running_ = running; }

    ProxyTable table_ = ProxyTable::blank();
    QString filePath_;
    QString outputFile_;
    QIODevice *outputDevice_ = nullptr;
    RowFilter rowFilter_;
    RowOrder rowOrder_;
    std::vector<ListInterlude> interludes_;
    bool running_ = false;
};

} // namespace vandrel
