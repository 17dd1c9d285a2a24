#pragma once

#include "postvane/campaigns/CampaignUi.h"

namespace campaigns {

// Pauses both timers of the campaign list window for a command's whole run and resumes them on
// every way out: a return, a refusal, an error or an exception. Not counted: one resume undoes
// any number of pauses, as ControlTimers does.
class TimerPause
{
public:
    explicit TimerPause(CampaignTimers& timers)
        : m_timers(timers)
    {
        m_timers.ControlTimers(false);
    }
    ~TimerPause() { m_timers.ControlTimers(true); }
    TimerPause(const TimerPause&) = delete;
    TimerPause& operator=(const TimerPause&) = delete;

private:
    CampaignTimers& m_timers;
};

// The hourglass pointer for a scope, shown from the start or from set(true) on; the normal pointer
// comes back with set(false) and on every way out. A plain flag, not an optional guard: GCC's
// release build takes the reference inside a disengaged std::optional for uninitialised.
class BusyPointer
{
public:
    explicit BusyPointer(CampaignWindows& windows, bool busyNow = true)
        : m_windows(windows)
    {
        set(busyNow);
    }
    ~BusyPointer() { set(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

    void set(bool busy)
    {
        if (busy == m_busy)
            return;
        m_busy = busy;
        m_windows.setBusy(busy);
    }

private:
    CampaignWindows& m_windows;
    bool m_busy = false;
};

} // namespace campaigns
