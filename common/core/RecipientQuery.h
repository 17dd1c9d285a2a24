#pragma once

#include "common/core/FilterStatement.h"

#include <QString>

#include <optional>

namespace db {
class Connection;
}

// Who receives a campaign on one of its lists: the rows without UnsubscribeDate and BounceDate
// that satisfy the campaign's filter. The sender sends to exactly these rows, and the campaign
// editor's preview shows and counts them, so both build their SQL here.

// The condition without WHERE. Not for a failed filter (the caller refuses that one).
QString RecipientCondition(const FilterResult& filter);

// "SELECT <columns> FROM <list> WHERE <condition>"; the list name is quoted here.
QString
RecipientSelect(const QString& listName, const FilterResult& filter, const QString& columns = QStringLiteral("*"));

// The number of recipients on the list; nullopt (and why) when the list cannot be read.
std::optional<qint64>
CountRecipients(db::Connection& lists, const QString& listName, const FilterResult& filter, QString* error = nullptr);
