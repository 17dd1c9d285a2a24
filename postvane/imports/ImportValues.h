#pragma once

#include "postvane/campaigns/ScheduleTime.h"

#include <QDateTime>
#include <QString>

#include <optional>

// How the import turns the text of a field into a number or a date.
namespace imports {

// The number a field of an imported file begins with: blanks, tabs and line feeds
// are skipped wherever they stand; an optional sign, digits with one full stop as the decimal
// point (whatever the regional settings) and an optional exponent; "&H" and "&O" start a
// hexadecimal or octal whole number; reading stops at the first character that cannot continue
// the number; no number at all is 0. nullopt (with "Overflow") when the number is too large for a
// double.
std::optional<double> fieldNumber(const QString& text, QString* error = nullptr);

// The largest amount the Currency column holds (four decimals, 64-bit).
inline constexpr double maxCurrency = 922337203685477.5807;

// A date with an optional time, as a user's file writes it: ISO 8601 (2020-03-14, with a time after
// a T or a blank, and a zone), its basic form 20200314, RFC 5322 dates, English month names, full
// or of three letters, before or after the day (14 Mar 2020, Mar 14, 2020, 14-Mar-2020), or
// day, month and year in digits in the user's date order with "/", "-" or "." between them (a
// four-digit year first means year, month, day). A two-digit year means 1930-2029; a time is
// hours and minutes, optionally seconds and AM or PM. A date with a zone is turned into local
// time. nullopt when the text is no such date.
std::optional<QDateTime> parseImportDate(const QString& text, campaigns::DateOrder order);

} // namespace imports
