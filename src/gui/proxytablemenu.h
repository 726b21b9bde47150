#pragma once

#include <QObject>
#include <QPoint>

class QAction;
class QMenu;
class QTableView;

namespace vandrel {
class CheckSession;
} // namespace vandrel

// The proxy table's context menu, opened by a right click, the Menu key or
// Shift+F10: copies of the table as list lines to the clipboard, the dialog
// for runs side by side and the direct fetch that finds the user's address.
// The copies are its own work; the other two it asks for with a signal.
// Items that do not apply are disabled: a copy with no row to take, the
// dialog and the fetch during a run, the fetch while one is under way.
class TProxyTableMenu : public QObject
{
    Q_OBJECT

public:
    TProxyTableMenu(QTableView *table, const vandrel::CheckSession &session, QObject *parent = nullptr);
    ~TProxyTableMenu() override;

    QMenu *menu() const { return menu_; }
    // Shows the menu at `pos` in the table's viewport, for the row there or,
    // when there is none, the current one.
    void popup(QPoint pos);
    // A fetch of the user's address is under way: no second one.
    void setFindBusy(bool busy);
    // The items as they apply now; popup() calls it.
    void updateItems();

    QAction *MCopy = nullptr;
    QAction *MCopyWorking = nullptr;
    QAction *MCopyAnonymous = nullptr;
    QAction *MParallels = nullptr;
    QAction *MFindAddress = nullptr;

Q_SIGNALS:
    void parallelsRequested();
    void findAddressRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void popupForCurrentRow();
    void copyRow();
    void copyRows(int choice);

    QTableView *table_;
    const vandrel::CheckSession &session_;
    QMenu *menu_;
    // The row the menu was opened for: a run may move the current row on
    // while the menu is open.
    int row_ = -1;
    bool findBusy_ = false;
};

// Bytes of the list as clipboard text: UTF-8 when they are valid UTF-8, so
// that they paste as they are, else one character a byte.
QString clipboardText(const QByteArray &bytes);
