#pragma once

#include <QString>

#include <optional>

namespace db {
class Connection;
}

// What the list panel adds to the one list-name rule (CheckListName): whether a name is taken,
// and the list name as part of a file name.
namespace lists {

// "List names can only be a maximum of 64 characters in length.  It will be truncated."
QString tooLongText();

// True when a table, index or other object of the lists database has the name (letter case
// ignored, as the engine compares names), or the name is reserved; nullopt when the database
// cannot be read.
std::optional<bool> listNameTaken(db::Connection& lists, const QString& name, QString* error = nullptr);

// The list name as part of a file name: characters a file name cannot hold become "_".
QString fileNamePart(const QString& listName);

} // namespace lists
