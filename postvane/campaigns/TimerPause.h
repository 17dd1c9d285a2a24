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

// The hourglass pointer for a scope.
class BusyPointer
{
public:
    explicit BusyPointer(CampaignWindows& windows)
        : m_windows(windows)
    {
        m_windows.setBusy(true);
    }
    ~BusyPointer() { m_windows.setBusy(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    CampaignWindows& m_windows;
};

} // namespace campaigns
