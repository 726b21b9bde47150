#pragma once

#include <QFont>

// The faces the windows were drawn for, each followed by the nearest stand-ins
// that Debian ships (fonts-liberation2), at the same pixel size.

// "MS Sans Serif", else a metric-alike sans serif.
QFont sansSerifFont(int pixelSize);
// "Times New Roman", else a metric-alike serif.
QFont serifFont(int pixelSize);
