#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace db {

// A table or column name for SQL: in double quotes, inner quotes doubled. Every name goes
// through here, never pasted raw.
QString quoteIdent(const QString& name);
// A text literal: in single quotes, inner quotes doubled (only for built conditions that must be
// SQL text; everything else binds).
QString quoteLiteral(const QString& text);

// Stored date text: "YYYY-MM-DD HH:MM:SS" in local time (never the ISO 'T' form).
QString dateTimeText(const QDateTime& when);
QString dateText(const QDate& day); // "YYYY-MM-DD"
// Reads stored date text ("YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", also the 'T' form); nullopt when
// it is no date.
std::optional<QDateTime> parseDateTime(const QString& text);
// SQL for the current local time.
inline constexpr const char* nowSql = "datetime('now','localtime')";

} // namespace db
