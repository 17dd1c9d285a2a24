#pragma once

#include "common/widgets/WaitCursor.h"
#include "postvane/config/ServerTestRun.h"

#include <QDialog>

class CustomButton;
class QLabel;
class QListWidget;

namespace config {

// What the two server test windows share: the "Status" list, the Continue button (disabled while
// the dialogue runs) and Alt+O. Closing the window at any time stops its dialogue.
class ServerTestWindow : public QDialog
{
    Q_OBJECT

public:
    ~ServerTestWindow() override;

    bool isRunning() const { return m_run.isRunning(); }
    // The listed lines so far.
    QStringList listedLines() const;

    // Both test windows' controls.
    struct Controls
    {
        QLabel* Label1 = nullptr;
        QListWidget* lbList = nullptr;
        CustomButton* cmdContinue = nullptr;
    } ui;

signals:
    void testFinished();

protected:
    ServerTestWindow(const QString& caption, int timeoutMs, QWidget* parent);

    void startTest(ServerTestRun::Dialogue dialogue);
    // The hourglass from before the test starts.
    void showBusy() { m_wait.set(true); }

private:
    void addLine(const QString& text, bool select);
    void endTest();

    ServerTestRun m_run;
    WaitCursor m_wait;
};

} // namespace config
