#pragma once

#include <initializer_list>
#include <utility>

class QWidget;

namespace lists {

// The grey background of the list windows and, when given, the icon of the window they open over.
void paintWindowGrey(QWidget* window, const QWidget* iconFrom = nullptr);
// Gives each control its design name as objectName.
void nameControls(std::initializer_list<std::pair<QWidget*, const char*>> controls);

} // namespace lists
