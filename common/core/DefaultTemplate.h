#pragma once

#include <QString>

#include <optional>

namespace db {
class Connection;
}

// tblConfiguration.DefaultTemplate of the master database, empty text for Null; nullopt (with the
// reason) when the table cannot be read or has no row.
std::optional<QString> GetDefaultTemplate(db::Connection& master, QString* error = nullptr);
