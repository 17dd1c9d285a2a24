#pragma once

#include "postvane/data/Feedback.h"

#include <QDateTime>

namespace db {
class Connection;
}

namespace data {

// Brings both databases, made by any seed or earlier version, to the current schema: adds the
// missing columns and tables, widens two list columns, creates "Global Bounces", stores the
// program's version, gives the installation its number once and clears the schedules of files
// older than version 3 (with the "Schedules" message). Steps that may fail without harm are run
// one statement at a time with their errors ignored; a failure of another step traces "Error
// updating database" (forced) and ends the upgrade. Returns false only then; the steps done stay.
bool UpdateDatabase(db::Connection& master,
                    db::Connection& lists,
                    const Feedback& feedback = {},
                    const QDateTime& now = QDateTime::currentDateTime());

// The installation number for a moment: the day number since 30 December 1899 (the time as its
// fraction), less 38000, times 100000, rounded half to even.
qint64 InstallationNumber(const QDateTime& when);

} // namespace data
