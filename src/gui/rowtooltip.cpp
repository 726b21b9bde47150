/*
 * Remembers how each row's last check ended and turns that into tooltip text on demand. A finished
 * probe is packed into a small note for its row, with a differing exit address kept apart in
 * exits_; text() unpacks both into a ProbeResult and has the shared wording function describe it.
 * Notes are tied to row numbers, so they are dropped when a row starts again or the table is
 * replaced. Table, session and run are the caller's.
 */
#include "gui/rowtooltip.h"

#include "core/check/checkrun.h"
#include "core/check/resulttext.h"
#include "core/list/checksession.h"
#include "core/list/proxyentry.h"

#include <QHelpEvent>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <limits>

using vandrel::ProxyTable;

TRowTooltip::TRowTooltip(QTableView *table, const vandrel::CheckSession &session, const vandrel::CheckRun &run,
                         QObject *parent)
    : QObject(parent)
    , table_(table)
    , session_(session)
{
    connect(&run, &vandrel::CheckRun::rowFinished, this, &TRowTooltip::rowFinished);
    connect(&run, &vandrel::CheckRun::rowStarted, this, &TRowTooltip::forgetRow);
    // Row numbers now mean other proxies, so old notes would describe the wrong ones.
    connect(&session, &vandrel::CheckSession::tableReplaced, this, [this] {
        notes_.clear();
        exits_.clear();
    });
    table_->viewport()->installEventFilter(this);
}

TRowTooltip::~TRowTooltip() = default;

void TRowTooltip::rowFinished(const vandrel::ProbeResult &result)
{
    // A later try of the row follows.
    if (result.superseded || result.row < 0 || result.row >= session_.table().rowCount())
        return;
    // Grown to the full row count in one go, not row by row; results may arrive for any row.
    if (notes_.size() < size_t(session_.table().rowCount()))
        notes_.resize(size_t(session_.table().rowCount()));
    Note &note = notes_[size_t(result.row)];
    // The limit is stored with the row, so the text keeps the one noted at the finish even if
    // limit_ changes later. A negative limit is stored as 0.
    note.limitMs = quint32(std::clamp<qint64>(limit_.count(), 0, std::numeric_limits<quint32>::max()));
    // Clamped before narrowing: 70000 is stored as 65535 instead of wrapping round to 4464.
    note.status = quint16(std::clamp(result.status, 0, 0xffff));
    note.failure = quint8(result.failure);
    note.verdict = quint8(result.verdict);
    note.level = quint8(result.level);
    // -1 stands for "no kind"; text() leaves the optional empty for it.
    note.kind = result.kind ? qint8(*result.kind) : qint8(-1);
    note.kindFound = result.kindFound;
    note.set = true;
    // Only an exit address that differs from the result's own ip takes up an entry. Otherwise an
    // entry left by an earlier check of the row is removed.
    if (!result.exitIp.isEmpty() && result.exitIp != result.ip)
        exits_.insert(result.row, result.exitIp);
    else
        exits_.remove(result.row);
}

void TRowTooltip::forgetRow(qsizetype row)
{
    // notes_ can be shorter than the table, since it grows only when a result comes in.
    if (row >= 0 && size_t(row) < notes_.size())
        notes_[size_t(row)] = Note{};
    exits_.remove(row);
}

QString TRowTooltip::text(qsizetype row) const
{
    const ProxyTable &table = session_.table();
    if (row < 0 || row >= table.rowCount())
        return {};
    // A row past the end of notes_ or without a finished check has no text, which eventFilter()
    // takes as "no tooltip".
    if (size_t(row) >= notes_.size() || !notes_[size_t(row)].set)
        return {};
    const Note &note = notes_[size_t(row)];
    // The proxy as the table shows it: one character a byte, no password.
    const QString proxy = QString::fromLatin1(vandrel::redactProxyText(table.cell(row, ProxyTable::Host)))
        + QStringLiteral(" port ") + QString::fromLatin1(table.cell(row, ProxyTable::Port));
    // Only the fields set here are restored; the others keep the defaults of ProbeResult.
    vandrel::ProbeResult result;
    result.row = row;
    result.status = note.status;
    result.failure = vandrel::ProbeFailure(note.failure);
    result.verdict = vandrel::Verdict(note.verdict);
    result.level = vandrel::AnonymityLevel(note.level);
    if (note.kind >= 0)
        result.kind = vandrel::ProxyKind(note.kind);
    result.kindFound = note.kindFound;
    // Empty when exits_ has no entry for the row.
    result.exitIp = exits_.value(row);
    return proxy + QLatin1Char('\n') + vandrel::probeResultText(result, std::chrono::milliseconds(note.limitMs));
}

bool TRowTooltip::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip || watched != table_->viewport())
        return QObject::eventFilter(watched, event);
    const auto *help = static_cast<QHelpEvent *>(event);
    // The event was sent to the viewport, so its position is already in the coordinates indexAt()
    // expects.
    const QModelIndex at = table_->indexAt(help->pos());
    const QString tip = at.isValid() ? text(at.row()) : QString();
    if (tip.isEmpty()) {
        // Takes away a tip still showing for the row the pointer has left.
        QToolTip::hideText();
        event->ignore();
    } else {
        // Shown again, and so brought up to date, when the pointer moves to
        // another row.
        QToolTip::showText(help->globalPos(), tip, table_->viewport(), table_->visualRect(at));
    }
    // Consumed in both cases, so the view doesn't go on to show a tooltip of its own.
    return true;
}
