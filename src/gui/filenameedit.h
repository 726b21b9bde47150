#pragma once

#include <QLineEdit>

class QFileDialog;

// A file-name edit with a browse button inside its right edge. The button
// opens the file-open dialog for all files; the chosen path becomes the text.
// textChanged reports every change, typed or set.
class TFilenameEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TFilenameEdit(QWidget *parent = nullptr);

    QAction *browseAction() const { return browse_; }

    // Opens the dialog and returns at once; the text changes when the user
    // picks a file.
    void browse();

private:
    QAction *browse_;
};
