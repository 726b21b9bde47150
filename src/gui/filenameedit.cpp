/*
 * Puts an open-file dialog behind a button in a line edit: browse() starts it where the current
 * text points and returns, and the picked file comes back later through a signal that sets the
 * text.
 */
#include "gui/filenameedit.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QStyle>

TFilenameEdit::TFilenameEdit(QWidget *parent)
    : QLineEdit(parent)
    , browse_(addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition))
{
    browse_->setObjectName(QStringLiteral("BrowseAction"));
    browse_->setToolTip(QStringLiteral("Browse"));
    connect(browse_, &QAction::triggered, this, &TFilenameEdit::browse);
}

void TFilenameEdit::browse()
{
    auto *dialog = new QFileDialog(window(), QStringLiteral("Open"));
    dialog->setObjectName(QStringLiteral("BrowseDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("All files (*)"));
    const QFileInfo current(text());
    // Only the directory has to exist: "/data/old.txt" opens /data even when old.txt is gone. With
    // an empty text the dialog keeps its own starting directory.
    if (!text().isEmpty() && current.dir().exists())
        dialog->setDirectory(current.dir());
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
        if (!file.isEmpty())
            setText(QDir::toNativeSeparators(file));
    });
    dialog->open();
}
