#include "core/check/progress.h"

namespace vandrel {

QString progressText(qsizetype checked, qsizetype total)
{
    // Integer arithmetic: in binary floating point 29 / 100 * 100 comes out
    // as 28.999..., which would show one per cent too few.
    const qint64 percent = total > 0 ? qint64(checked) * 100 / qint64(total) : 0;
    return QStringLiteral("Checked %1 of %2 it is %3%").arg(checked).arg(total).arg(percent);
}

} // namespace vandrel
