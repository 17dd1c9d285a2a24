#pragma once

#include <QIcon>
#include <QString>

// Postvane's own icon from the program folder's icons/, in the sizes shipped there; an empty icon
// when none is there, so Qt keeps its default.
QIcon programIcon(const QString& programFolder);

// Makes it the icon of every window of this process that has none of its own.
void useProgramIcon(const QString& programFolder);
