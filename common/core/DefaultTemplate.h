#pragma once

#include <QString>

#include <optional>

namespace db {
class Connection;
}

// tblConfiguration.DefaultTemplate of the master database, empty text for Null; nullopt (with the
// reason) when the table cannot be read or has no row.
std::optional<QString> GetDefaultTemplate(db::Connection& master, QString* error = nullptr);

// The file of a template named in tblConfiguration.DefaultTemplate: the user's own in
// <data folder>/templates first (imports go there), else the program folder's; empty text when
// neither holds it.
QString FindTemplateFile(const QString& programFolder, const QString& dataPath, const QString& name);
