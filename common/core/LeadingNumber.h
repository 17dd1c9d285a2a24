#pragma once

#include <QString>

// The number a text begins with, as the forms read a typed value: the readings differ only in
// where blanks may stand, whether "&H" and "&O" start a hexadecimal or octal number, whether an
// exponent is read, and whether the result is rounded.
namespace core {

struct LeadingNumberOptions
{
    enum class Blanks
    {
        Anywhere, // blanks, tabs and line feeds are skipped wherever they stand
        Leading, // only white space before the number is skipped
    };
    enum class Prefix
    {
        None,
        HexOctal, // "&H" hexadecimal, "&O" octal, any other "&x" is 0
        HexOctalOrOctal, // as HexOctal, and a bare "&17" is octal too
    };
    Blanks blanks = Blanks::Anywhere;
    Prefix prefix = Prefix::None;
    bool exponent = true; // "1E3", "1D3"
    // Rounded to the nearest whole number (a half to the even one); 0 when it does not fit 32 bits.
    bool whole = false;
};

struct LeadingNumber
{
    double value = 0;
    // A decimal number too large for a double: value is then plus or minus infinity (0 when whole).
    bool overflow = false;
};

// The number `text` begins with; no number at all is 0.
LeadingNumber readLeadingNumber(const QString& text, const LeadingNumberOptions& options = {});

} // namespace core
