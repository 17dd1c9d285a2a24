#pragma once

#include <QApplication>

// The hourglass pointer while a window is busy. The window owns one, so a window that closes
// while busy still puts the normal pointer back.
class WaitCursor
{
public:
    WaitCursor() = default;
    ~WaitCursor() { set(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    void set(bool on)
    {
        if (on == m_on)
            return;
        m_on = on;
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    bool isOn() const { return m_on; }

private:
    bool m_on = false;
};
