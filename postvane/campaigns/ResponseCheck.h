#pragma once

#include "postvane/campaigns/CampaignContext.h"
#include "postvane/campaigns/CampaignUi.h"

#include <QDateTime>
#include <QVariant>

#include <optional>

// The start of mailsift, the response-mailbox reader: every POPCycleMinutes from the
// timerCheckBounced timer, and at once from the menu command. Neither starts a second reader
// while one runs (its "Mailsift" lock is held).
namespace campaigns {

// POPCycleMinutes as the check uses it: 5 for Null, at most 15, no lower bound.
int responseCycleMinutes(const QVariant& stored);

// The timer's side; lives as long as the campaign list window.
class ResponseCheck
{
public:
    // One tick of timerCheckBounced (the window stops the timer around it). The first tick only
    // notes the time; later ticks start mailsift (" D" in debug mode) once more than the cycle
    // has passed since the last tick that found it elapsed, while bounce or unsubscribe handling
    // is on. True when mailsift was started.
    bool tick(const CampaignContext& context);

    // The time of the last tick that found the cycle elapsed; empty before the first tick.
    const std::optional<QDateTime>& lastResponseCheck() const { return m_lastResponseCheck; }

private:
    std::optional<QDateTime> m_lastResponseCheck;
};

// The menu command "Check Bounce/Unsubscribe POP Account": starts a visible mailsift ("D") unless
// one runs; says so when neither handling is enabled. True when mailsift was started.
bool checkResponseMailboxNow(const CampaignContext& context, UserPrompts& prompts);

} // namespace campaigns
