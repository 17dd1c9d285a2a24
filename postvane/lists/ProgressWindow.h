#pragma once

#include "postvane/lists/Progress.h"

#include <QPointer>
#include <QString>

class QProgressDialog;
class QWidget;

namespace lists {

// A modal progress box for long list work, with a Stop button; it appears only when the work
// takes longer than a moment, and keeps the windows painted while the work runs.
class ProgressWindow
{
public:
    explicit ProgressWindow(QWidget* parent);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Opens the box with the text and returns the work's report function.
    Progress start(const QString& text);
    void end();

private:
    QWidget* m_parent;
    QPointer<QProgressDialog> m_dialog;
};

} // namespace lists
