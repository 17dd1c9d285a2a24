#pragma once

#include <QString>

#include <optional>

// A campaign's resume table (the .dbf sender writes while it sends) that cannot be read blocks
// every later run of that campaign. The Run command and sender both look at it this way, so the
// user reads the same reason wherever it shows.

// Why the table cannot be used by a run (empty, not a dBASE table, no EMAIL field, no access);
// nullopt when it reads or does not exist. Reads only.
std::optional<QString> unreadableResumeTable(const QString& dbfPath);

// "The resume file of this campaign cannot be read: <problem>"
QString unreadableResumeText(const QString& problem);

// Renames the table and its index file aside ("<name>.unreadable-<yyyyMMdd-HHmmss>"), so a new
// run starts over while the old file stays for whoever wants to look at it; nothing is deleted.
// The table's new path goes to movedTo.
[[nodiscard]] bool moveResumeTableAside(const QString& dbfPath, QString* movedTo = nullptr, QString* error = nullptr);

// Deletes the table and its index file: the index first, so a failure leaves either no record or
// one a run can still resume from. False, with the file and the system's reason, when one stays.
[[nodiscard]] bool removeResumeTable(const QString& dbfPath, QString* error = nullptr);
