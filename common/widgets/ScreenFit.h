#pragma once

#include <QMargins>
#include <QShowEvent>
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
// The frame the window has, else the one its owner's window manager drew, else the one expected.
QMargins frameOf(const QWidget* window);

// A dialog of Qt's own (message, input, file, colour, progress) that Qt sizes and places as it
// shows: then, before it is drawn, it is kept within its screen's free area, frame included.
template <typename Dialog> class ScreenFitted : public Dialog
{
public:
    using Dialog::Dialog;

protected:
    void showEvent(QShowEvent* event) override
    {
        Dialog::showEvent(event);
        if (!event->spontaneous())
            fitOnScreen(this);
    }
};
