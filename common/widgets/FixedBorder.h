#pragma once

#include <QSize>

class QWidget;

enum class CloseBox
{
    Shown,
    Hidden
};

// A window with a fixed border: a title bar (with a close box unless hidden), no minimise or
// maximise button, and a size the user cannot change. Qt's fixed-size dialog hint does this on
// Windows alone; an X11 window manager reads the buttons from the exact flags (hence
// CustomizeWindowHint) and the fixed size from equal minimum and maximum sizes. Call it once the
// layout is built: `size` is the designed size, an empty one takes the layout's size hint. On a
// screen too small for it, the window gives way to the screen's free area (fitOnScreen).
void fixWindowBorder(QWidget* window, QSize size = {}, CloseBox close = CloseBox::Shown);
