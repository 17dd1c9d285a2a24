#pragma once

#include <QString>

#include <functional>

namespace data {

enum class MessageIcon
{
    None,
    Information,
};

// What the data routines need of the windows, passed in so the routines stay window-free: a
// message box, the busy pointer, the list window's grid rebind and the trace. A member left unset
// does nothing, except the trace, which then goes to TraceLog.
struct Feedback
{
    // An empty title stands for the program's own title.
    std::function<void(const QString& title, const QString& text, MessageIcon icon)> message;
    std::function<void(bool busy)> busy;
    std::function<void()> rebindGrid;
    std::function<void(const QString& text, bool force)> trace;

    void showMessage(const QString& title, const QString& text, MessageIcon icon) const;
    void setBusy(bool on) const;
    void rebind() const;
    void traceLine(const QString& text, bool force) const;
};

} // namespace data
