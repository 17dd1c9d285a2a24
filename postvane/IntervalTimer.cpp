/*
 * Wraps a QTimer whose timeout goes through fire(), which emits only between start() and stop();
 * in manual mode start() leaves the QTimer idle, so only direct fire() calls raise timeout.
 */
#include "postvane/IntervalTimer.h"

IntervalTimer::IntervalTimer(int milliseconds, bool manual, QObject* parent)
    : QObject(parent)
    , m_manual(manual)
{
    m_timer.setInterval(milliseconds);
    connect(&m_timer, &QTimer::timeout, this, &IntervalTimer::fire);
}

void IntervalTimer::start()
{
    m_active = true;
    if (!m_manual)
        m_timer.start();
}

void IntervalTimer::stop()
{
    m_active = false;
    m_timer.stop();
}

void IntervalTimer::fire()
{
    if (m_active)
        emit timeout();
}
