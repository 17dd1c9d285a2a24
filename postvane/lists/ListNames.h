#pragma once

#include <QString>

#include <optional>

namespace db {
class Connection;
}

// The one rule for a list name the user types (New, Copy, Rename, imports): none of the
// characters a file name or the bracketed table name cannot hold, no control characters, at most
// 64 characters, never a name the program keeps for itself.
namespace lists {

inline constexpr int maxListNameLength = 64;

// "You cannot used these characters in a List Name: \ / : ? * " | < >"
QString invalidCharactersText();
// "List names can only be a maximum of 64 characters in length.  It will be truncated."
QString tooLongText();

// True when the name holds a refused character or a control character.
bool hasRefusedCharacters(const QString& name);
// True for names the list-of-lists rule hides (the internal tables, SQLite's own).
bool isReservedName(const QString& name);
// True when a table, index or other object of the lists database has the name (letter case
// ignored, as the engine compares names), or the name is reserved; nullopt when the database
// cannot be read.
std::optional<bool> listNameTaken(db::Connection& lists, const QString& name, QString* error = nullptr);

// The list name as part of a file name: characters a file name cannot hold become "_".
QString fileNamePart(const QString& listName);

} // namespace lists
