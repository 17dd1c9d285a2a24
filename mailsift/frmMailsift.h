#pragma once

#include "mailsift/ReaderRun.h"

#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace mailsift {

// The reader's only window, "Mailsift": the status list and Cancel. It stays hidden unless the
// run is in debug mode; the run itself lives in ReaderRun.
class frmMailsift : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxStatusLines = 1001;

    frmMailsift(ReaderEnvironment environment, QWidget* parent = nullptr);

    // The run, as the window's load does it; returns when the run is over (the process may end).
    void startRun();
    // Appends one status line, keeping at most 1001.
    void addStatusLine(const QString& line);

    struct Controls
    {
        QListWidget* lbStatus = nullptr;
        QPushButton* cmdCancel = nullptr;
        QTimer* Timer1 = nullptr;
    } ui;

    // 0 when the check ran, 1 when it could not run, ended on an error or was cancelled before its
    // end: the status endProcess and quit end the program with.
    int exitStatus() const;

    // Ends the process at once (Cancel, the 30-second timer); tests replace it.
    std::function<void()> endProcess;
    // Ends the program after the unload steps; tests replace it.
    std::function<void()> quit;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void yieldToEvents();
    // Ended by the user during the run (Cancel or the close box): the status says so, once.
    void sayCancelled();

    ReaderEnvironment m_environment;
    std::unique_ptr<ReaderRun> m_run;
    bool m_debugMode;
    bool m_runEnded = false;
    bool m_cancelled = false;
};

} // namespace mailsift
