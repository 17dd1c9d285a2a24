#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The checks the list window makes on its grid's edits: a cell before its value is stored, a
// record before it is stored, and the question before rows are deleted. Plain functions, so the
// rules are tested without a window.
namespace lists {

// The list window's columns, in the order of its record source (column n is entry n - 1).
QStringList listWindowFields();
// Columns 18 to 23 take the configuration's custom captions.
inline constexpr int firstCustomColumn = 18;

enum class ColumnKind
{
    Address, // EmailAddress
    Number, // Numeric1-3, Currency
    Date, // the four date columns
    Text,
};
ColumnKind columnKind(const QString& field);

struct CellCheck
{
    bool accepted = true;
    QVariant value; // what is stored when accepted
    QString message; // the box to show when refused
};

inline constexpr const char* invalidAddressMessage = "The email address you entered seems to be in an invalid format";
inline constexpr const char* invalidDateMessage = "The date you entered could not be read as a date";
inline constexpr const char* missingAddressMessage = "You must enter an email address to save";

// A cell's typed value: an address must pass the address check; a number column takes the
// number its text begins with (never refused); a date must read as a date (an empty cell is
// Null); other text is taken as typed. `dayFirst` reads 1/2/2026 as the 1st of February.
CellCheck checkCellValue(const QString& field, const QVariant& typed, bool dayFirst = false);

// The number a typed number cell begins with: blanks, tabs and line feeds are dropped, "." is
// the decimal point, an exponent is read, &H and &O read hex and octal, and text that begins with
// no number gives 0.
double cellNumber(const QString& text);

// A record may be stored when its address holds more than blanks.
bool recordHasAddress(const QVariant& address);

// "Are you sure you want to delete this record?" or "... this group?".
QString deleteQuestion(int selectedCount);

} // namespace lists
