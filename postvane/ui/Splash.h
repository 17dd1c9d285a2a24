#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

// The splash window: the product picture with the version, gone after its timer fires. The
// About command shows it with the timer off and its Close button visible.
class Splash : public QDialog
{
    Q_OBJECT

public:
    explicit Splash(int milliseconds = 3000, QWidget* parent = nullptr);

    // About box: no timer, the Close button shown.
    void setAboutMode();
    // Shows the window modal and returns when it has closed itself (timer or Close button).
    void runModal();

    struct Controls
    {
        QLabel* Label1 = nullptr;
        QTimer* Timer1 = nullptr;
        QPushButton* Button1 = nullptr;
    };
    Controls ui;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_aboutMode = false;
};
