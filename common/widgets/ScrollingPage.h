#pragma once

#include <QScrollArea>

// `page` in a frameless view of its own that takes the window's background: where the window has
// less room than the page was laid out for (a small screen), the page scrolls and what stands
// outside the view (a window's buttons) stays in sight. The view is named after the page.
QScrollArea* ScrollingPage(QWidget* page);
