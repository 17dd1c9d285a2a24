#pragma once

#include "common/widgets/WaitCursor.h"
#include "sender/SendRun.h"

#include <QLabel>
#include <QWidget>

class CustomButton;
class QSocketNotifier;

// The only window of sender: it shows the run's progress and carries the Stop button. Every
// request to close it asks the run to stop instead.
class ProcessStatus : public QWidget, public sender::RunView
{
    Q_OBJECT

public:
    explicit ProcessStatus(bool& stopRequested, bool hidden, QWidget* parent = nullptr);
    ~ProcessStatus() override;

    void setCaptions(const QString& currentTask, const QString& taskStatus);

    // RunView
    void setTitle(const QString& title) override { setWindowTitle(title); }
    void showWindow() override;
    void setCurrentAction(const QString& text) override;
    void setStatus(const QString& text) override;
    void setError(const QString& text) override;
    void setBusy(bool busy) override;
    void processEvents() override;

    // A file of the run cannot be written: shown in the error line, which keeps it while the
    // run clears its own errors.
    void showWriteProblem(const QString& text);

    // SIGTERM asks for a stop as the Stop button does.
    static bool installTerminationHandler();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void requestStop();

    bool& m_stopRequested;
    bool m_hidden;
    WaitCursor m_waitCursor;
    struct Ui
    {
        QLabel* lblCurrentTask = nullptr;
        QLabel* CurrentActionItem = nullptr;
        QLabel* lblTaskStatus = nullptr;
        QLabel* ActionItemStatus = nullptr;
        QLabel* lblError = nullptr;
        CustomButton* cmdStop = nullptr;
    } ui;
    QSocketNotifier* m_termNotifier = nullptr;
    QString m_writeProblem;
};
