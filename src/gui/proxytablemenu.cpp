/*
 * Builds one menu for the table and opens it for a particular row. Requests from mouse and
 * keyboard meet in popup(), which fixes row_, refreshes which items are enabled and only then
 * shows the menu. The copy actions later read the session's table afresh, so they see what a run
 * has written in the meantime. The session is held by reference and must outlive this object.
 */
#include "gui/proxytablemenu.h"

#include "core/list/checksession.h"
#include "core/list/tablelines.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QStringDecoder>
#include <QTableView>

using vandrel::RowChoice;

QString clipboardText(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens in this conversion to QString, so hasError() means something only after it.
    QString text = utf8(bytes);
    // A lone byte 0xE9 is not valid UTF-8, so the whole input is read as Latin-1 and the byte
    // becomes "é".
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

namespace {

QAction *item(QMenu *menu, const char *name, const char *text)
{
    QAction *action = menu->addAction(QLatin1StringView(text));
    action->setObjectName(QLatin1StringView(name));
    return action;
}

} // namespace

TProxyTableMenu::TProxyTableMenu(QTableView *table, const vandrel::CheckSession &session, QObject *parent)
    : QObject(parent)
    , table_(table)
    , session_(session)
    , menu_(new QMenu(table))
{
    menu_->setObjectName(QStringLiteral("ProxyTableMenu"));
    MCopy = item(menu_, "MCopy", "Copy");
    MCopyWorking = item(menu_, "MCopyWorking", "Copy working proxies");
    MCopyAnonymous = item(menu_, "MCopyAnonymous", "Copy anonymous proxies");
    menu_->addSeparator();
    MParallels = item(menu_, "MParallels", "Check several at once...");
    MFindAddress = item(menu_, "MFindAddress", "Find my address");
    connect(MCopy, &QAction::triggered, this, &TProxyTableMenu::copyRow);
    connect(MCopyWorking, &QAction::triggered, this, [this] { copyRows(int(RowChoice::Working)); });
    connect(MCopyAnonymous, &QAction::triggered, this, [this] { copyRows(int(RowChoice::Anonymous)); });
    connect(MParallels, &QAction::triggered, this, &TProxyTableMenu::parallelsRequested);
    connect(MFindAddress, &QAction::triggered, this, &TProxyTableMenu::findAddressRequested);

    // A right click comes to the viewport as a context menu event at the
    // pointer, the Menu key to the table (the focus widget) as one from the
    // keyboard; Shift+F10 is the other key that asks for a menu.
    table_->viewport()->installEventFilter(this);
    table_->installEventFilter(this);
    auto *shiftF10 = new QAction(table_);
    shiftF10->setObjectName(QStringLiteral("MOpenMenu"));
    shiftF10->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    // Fires only while the table itself has the focus, so the key stays free for other widgets of
    // the window.
    shiftF10->setShortcutContext(Qt::WidgetShortcut);
    table_->addAction(shiftF10);
    connect(shiftF10, &QAction::triggered, this, &TProxyTableMenu::popupForCurrentRow);
}

TProxyTableMenu::~TProxyTableMenu() = default;

void TProxyTableMenu::popup(QPoint pos)
{
    const QModelIndex at = table_->indexAt(pos);
    // With no row under the pointer and no current one, row_ becomes -1, which disables Copy.
    row_ = at.isValid() ? at.row() : table_->currentIndex().row();
    // Has to come after row_ is set, as the state of Copy depends on it.
    updateItems();
    // QMenu::popup() returns at once, so a run goes on behind the open menu.
    menu_->popup(table_->viewport()->mapToGlobal(pos));
}

void TProxyTableMenu::popupForCurrentRow()
{
    // At the current cell, where the keyboard is, not where the pointer is.
    const QRect cell = table_->visualRect(table_->currentIndex());
    // The cell's rectangle is invalid when there is no current index; the menu then opens at the
    // viewport's corner, and popup() looks for a row there.
    popup(cell.isValid() ? cell.center() : QPoint(0, 0));
}

bool TProxyTableMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ContextMenu || (watched != table_ && watched != table_->viewport()))
        return QObject::eventFilter(watched, event);
    const auto *request = static_cast<QContextMenuEvent *>(event);
    // Positions are relative to the watched widget. One from the viewport fits popup() as it is,
    // one from the table has to be mapped first.
    if (request->reason() == QContextMenuEvent::Mouse && watched == table_->viewport())
        popup(request->pos());
    else if (request->reason() == QContextMenuEvent::Mouse)
        popup(table_->viewport()->mapFrom(table_, request->pos()));
    else
        popupForCurrentRow();
    // Consumes the request, so that neither widget handles it a second time.
    return true;
}

void TProxyTableMenu::setFindBusy(bool busy)
{
    // Kept as a member because later updates, such as the one in popup(), need it again.
    findBusy_ = busy;
    updateItems();
}

void TProxyTableMenu::updateItems()
{
    const vandrel::ProxyTable &table = session_.table();
    // A row with both host and port empty counts as no row; one of the two is enough to copy.
    const bool hasRow = row_ >= 0 && row_ < table.rowCount()
        && !(table.cell(row_, vandrel::ProxyTable::Host).isEmpty()
             && table.cell(row_, vandrel::ProxyTable::Port).isEmpty());
    MCopy->setEnabled(hasRow);
    MCopyWorking->setEnabled(anyRowOf(table, RowChoice::Working));
    MCopyAnonymous->setEnabled(anyRowOf(table, RowChoice::Anonymous));
    MParallels->setEnabled(!session_.isRunning());
    MFindAddress->setEnabled(!session_.isRunning() && !findBusy_);
}

void TProxyTableMenu::copyRow()
{
    const vandrel::ProxyTable &table = session_.table();
    // Checked again because row_ dates from the opening of the menu, and the table may have
    // changed since.
    if (row_ < 0 || row_ >= table.rowCount())
        return;
    QGuiApplication::clipboard()->setText(clipboardText(listLineOf(table, row_)));
}

void TProxyTableMenu::copyRows(int choice)
{
    // Line by line: one host in Latin-1 leaves the UTF-8 of the others.
    QString text;
    // "a:1\nb:2\n" splits into "a:1", "b:2" and an empty piece, which is dropped below. Even empty
    // input yields one piece, so removeLast() has something to remove.
    QList<QByteArray> lines = listLinesOf(session_.table(), RowChoice(choice)).split('\n');
    lines.removeLast(); // after the last line break
    for (const QByteArray &line : std::as_const(lines))
        text += clipboardText(line) + QLatin1Char('\n');
    QGuiApplication::clipboard()->setText(text);
}
