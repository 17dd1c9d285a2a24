#pragma once

#include "common/core/RunProgress.h"
#include "common/widgets/WaitCursor.h"
#include "sender/SendRun.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

class CustomButton;
class QProgressBar;
class QSocketNotifier;
class QTimer;

// The only window of sender: it shows the run's progress and carries the Stop button. It shows
// without taking the focus, so a run started by the scheduler never interrupts the user's typing.
// While the run goes, every request to close it asks the run to stop instead; once the run has
// ended on an error the window keeps the reason until the user closes it.
class ProcessStatus : public QWidget, public sender::RunView
{
    Q_OBJECT

public:
    explicit ProcessStatus(bool& stopRequested, QWidget* parent = nullptr);
    ~ProcessStatus() override;

    void setCaptions(const QString& currentTask, const QString& taskStatus);
    void setCampaign(const QString& name);
    // Asked for the run's figures whenever the window handles events (at most four times a second).
    void setProgressSource(std::function<RunProgress()> source);

    // RunView
    void setTitle(const QString& title) override { setWindowTitle(title); }
    void showWindow() override;
    void setCurrentAction(const QString& text) override;
    void setStatus(const QString& text) override;
    void setError(const QString& text) override;
    void setBusy(bool busy) override;
    void processEvents() override;
    void logged(const QString& line) override;
    void finishing() override;

    // A file of the run cannot be written: shown in the error line, which keeps it while the
    // run clears its own errors.
    void showWriteProblem(const QString& text);

    // The run is over: the task and its status say how it ended, the figures stay as they ended and
    // no time is left.
    void showRunEnd(const QString& task, const QString& status);

    // What the run last wrote to its log before its totals: why a run that did not finish ended.
    QString endReason() const { return m_endReason; }
    // The run is over and did not finish: the window shows why, Stop becomes Close, and closing
    // (the button, the window's close box, Esc or SIGTERM) ends the program.
    void showEnded(const QString& reason);
    bool hasEnded() const { return m_ended; }

    // SIGTERM asks for a stop as the Stop button does.
    static bool installTerminationHandler();

    // Where the window's frame opens on a screen: where the user last left it, else its own place
    // near the screen's top left; moved only as far as it takes to lie wholly on the available area.
    static QPoint
    openingPlace(const QRect& screen, const QRect& available, const QSize& frame, const std::optional<QPoint>& stored);
    // 2010, 1995 twips from the screen's top left.
    static constexpr QPoint designPlace{134, 133};

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // The opening place; `keepCorner` keeps the window where it is, moved only as far as it takes
    // to stay wholly on the screen.
    void placeOnScreen(bool keepCorner);
    // The frame the window has, or is taken to gain once a window manager frames it.
    QSize expectedFrameSize() const;
    // Fixes the size to what the lines shown need at the window's width.
    void fitToContents();
    void requestStop();
    // Stop while the run goes; once it has ended, close.
    void stopOrClose();
    void refreshProgress(bool now);

    bool& m_stopRequested;
    WaitCursor m_waitCursor;
    struct Controls
    {
        QProgressBar* AniGif1 = nullptr;
        QLabel* lblCampaign = nullptr;
        QLabel* lblCurrentTask = nullptr;
        QLabel* CurrentActionItem = nullptr;
        QLabel* lblTaskStatus = nullptr;
        QLabel* ActionItemStatus = nullptr;
        QLabel* lblCounts = nullptr;
        QLabel* lblPace = nullptr;
        QProgressBar* prgSent = nullptr;
        QLabel* lblError = nullptr;
        CustomButton* cmdStop = nullptr;
    } ui;
    QSocketNotifier* m_termNotifier = nullptr;
    QString m_writeProblem;
    std::function<RunProgress()> m_progressSource;
    QElapsedTimer m_sinceRefresh;
    QElapsedTimer m_sinceEvents;
    QString m_endReason;
    bool m_finishing = false;
    bool m_runOver = false;
    bool m_ended = false;
    bool m_placed = false;
    QPoint m_placedAt;
    QTimer* m_saveCorner = nullptr;
};
