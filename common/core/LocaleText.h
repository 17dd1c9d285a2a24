#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

// Dates, times and numbers as the user's locale writes them; under the C/POSIX locale the US
// English rules apply. One module for all three programs, so traces and logs agree.

// The system locale, or en_US when the system locale is C/POSIX.
QLocale FormatLocale();

// Short date with a four-digit year ("12/13/2026").
QString ShortDateText(const QDate& date);
// Long time without a time zone ("6:46:07 AM").
QString LongTimeText(const QTime& time);
// Short date, a blank and the long time; the date alone at exactly midnight.
QString GeneralDateText(const QDateTime& when);
QString GeneralDateText(); // now

// "$5.00"
QString CurrencyText(double value);
// "1,234.56" (decimals after the separator, with group separators)
QString NumberText(double value, int decimals = 2);
