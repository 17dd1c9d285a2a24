/*
 * Takes one campaign context from the shared state and gives it to both the startup dialog,
 * parented to the main window, and the schedule check it drives.
 */
#include "postvane/MissedSchedulesAtStartup.h"

#include "postvane/AppState.h"
#include "postvane/campaigns/MissedSchedules.h"
#include "postvane/campaigns/frmScheduleCheckAtStartup.h"

void checkMissedSchedulesAtStartup(AppState& state, QWidget* mainWindow)
{
    const campaigns::CampaignContext context = state.campaignContext();
    ScheduleCheckAtStartupDialog dialog(context, mainWindow);
    campaigns::CheckScheduleAtStartup(context, dialog);
}
