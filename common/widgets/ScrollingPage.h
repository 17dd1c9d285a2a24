#pragma once

#include <QScrollArea>

// `page` in a frameless view of its own that takes the window's background: where the window has
// less room than the page was laid out for (a small screen), the page scrolls and what stands
// outside the view (a window's buttons) stays in sight. The view is named after the page.
// In such a page the mouse wheel scrolls: a box or spin box takes it only once it has the focus
// (by a click or Tab, never by the wheel), and a control that takes the focus is brought into view.
QScrollArea* ScrollingPage(QWidget* page);

// Scrolls `view` so that the whole of `control`, a widget of its page, is in sight with a small
// margin (its centre, when it is larger than the view).
void showWhole(QScrollArea* view, const QWidget* control);
