#pragma once

#include <QSize>

class QWidget;

// No top-level window opens larger than the free area of its screen, frame included, nor off it
// (the rule the main window follows). A window of a fixed size larger than that area gives way to
// it, its content scrolling, and keeps its own size on every screen that holds it; a window the
// user may size is made smaller. Looked at now and each time the window is shown. `designed` is
// the fixed size the window asks for (an empty one: the window may be sized, from its size now).
void fitOnScreen(QWidget* window, QSize designed = {});
// Puts the window's frame in the middle of its screen's free area.
void centreOnScreen(QWidget* window);
