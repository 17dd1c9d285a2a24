#pragma once

#include <QObject>
#include <QTimer>

// A repeating timer that tests can drive by hand: in manual mode it never fires by itself and
// fire() raises its timeout, so the scheduler and the response check run when a test says so.
class IntervalTimer : public QObject
{
    Q_OBJECT

public:
    IntervalTimer(int milliseconds, bool manual, QObject* parent = nullptr);

    void start();
    void stop();
    bool isActive() const { return m_active; }
    int interval() const { return m_timer.interval(); }
    bool isManual() const { return m_manual; }
    // Raises timeout now, as the timer would (only while it runs).
    void fire();

signals:
    void timeout();

private:
    QTimer m_timer;
    bool m_manual;
    bool m_active = false;
};
