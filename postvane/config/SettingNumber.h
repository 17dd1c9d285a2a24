#pragma once

#include <QString>

#include <optional>

namespace config {

// The number a typed setting (a port, the emails per connection) begins with: blanks, tabs and
// line feeds are skipped wherever they stand, then a sign, digits, a "." and an exponent as far as
// they go; a text that begins with no number gives 0.
double settingNumber(const QString& text);

// The text form of such a number ("25", "-3", "2.5").
QString numberText(double value);

// The number rounded to a whole number (a half to the even one); nullopt when it does not fit a
// 32-bit signed integer.
std::optional<qint32> wholeNumber(double value);

} // namespace config
