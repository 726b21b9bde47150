#pragma once

#include <QString>

namespace vandrel {

// Status text of a check run: "Checked 2 of 3 it is 66%". The percentage is
// the whole part of checked / total * 100, and 0 for an empty table.
QString progressText(qsizetype checked, qsizetype total);

} // namespace vandrel
