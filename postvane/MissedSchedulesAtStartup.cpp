#include "postvane/MissedSchedulesAtStartup.h"

// The dialog that lists the missed campaigns (frmScheduleCheckAtStartup) comes with the
// scheduling windows; until then nothing is offered here, and every missed campaign stays due,
// so the scheduler starts it at its first tick.
void checkMissedSchedulesAtStartup(AppState&, QWidget*) {}
