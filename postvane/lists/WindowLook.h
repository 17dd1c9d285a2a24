#pragma once

#include <initializer_list>
#include <utility>

class QString;
class QWidget;

namespace lists {

// The grey background of the list windows and, when given, the icon of the window they open over.
void paintWindowGrey(QWidget* window, const QWidget* iconFrom = nullptr);
// The style of a window's title band: white on the red every window's band has.
QString titleBandStyle();
// Gives each control its design name as objectName.
void nameControls(std::initializer_list<std::pair<QWidget*, const char*>> controls);

} // namespace lists
