#pragma once

class AppState;
class QWidget;

// The start-up's offer of the schedules missed while the program was closed, run after the schema
// upgrade and before the campaign list window starts its timers.
void checkMissedSchedulesAtStartup(AppState& state, QWidget* mainWindow);
