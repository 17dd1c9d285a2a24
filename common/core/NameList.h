#pragma once

#include <QString>
#include <QStringList>

// The user's names in a message: a list as long as the user made it would make a box taller than
// the screen, so a message names the first few, each cut to a readable length, and counts the rest.
inline constexpr int namesNamed = 10;
inline constexpr int nameShownLength = 80;

// The name itself, or its first characters and "…" when it is longer than `nameShownLength`.
QString shortenedName(const QString& name);
// "A", "B" and "C"; past `named` names: "A", "B", ... "J" and 70 more. Each name is quoted.
QString namesInText(const QStringList& names, int named = namesNamed);
// One name a line, past `named` names a last line "and 70 more".
QString namesInLines(const QStringList& names, int named = namesNamed);
