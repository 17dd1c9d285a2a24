#pragma once

#include "postvane/data/Feedback.h"

#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

// Services on the mailing-list tables of the lists database that postvane's windows share.
namespace data {

// Makes a mailing-list table with the list layout, its address index and the AddedDate default,
// all or nothing. Traces its progress (debug mode) and a failure as "CreateNewList: " and the
// reason (forced); the caller is not told beyond the result.
bool CreateNewList(db::Connection& lists, const QString& name, const Feedback& feedback = {});

struct DuplicateRemoval
{
    bool ok = false;
    int emptyRemoved = 0; // rows without an address
    int removed = 0; // surplus rows of addresses held more than once
    QString error;
};

// Leaves one row per address (letter case ignored): the row with the lowest ID stays and keeps
// the earliest UnsubscribeDate and BounceDate of its group; rows without an address go. One
// transaction, so a failure changes nothing. Shows "There are no duplicates to remove" when no
// address is held twice; in the mode "EDIT" (exactly) it then rebinds the list grid and reports
// the count; an error shows its description.
DuplicateRemoval
RemoveDuplicates(db::Connection& lists, const QString& table, const QString& mode, const Feedback& feedback = {});

// Deletes from the list every row whose address is on "Global Bounces" (letter case ignored) and
// every row marked with the BounceDate 1970-01-01 00:00:00. Shows and traces nothing: an error
// goes to the caller. "Global Bounces" itself is left alone.
[[nodiscard]] bool RemoveGlobalBounces(db::Connection& lists, const QString& table, QString* error = nullptr);

// The names of the lists offered to the user, in the database's order; an error is traced
// (forced) and the names read so far come back.
QStringList LoadListNames(db::Connection& lists, const Feedback& feedback = {});

} // namespace data
