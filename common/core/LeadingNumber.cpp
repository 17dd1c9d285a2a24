#include "common/core/LeadingNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace core {

namespace {

// Space, tab, line feed and carriage return: what the Anywhere mode drops. withoutBlanks drops the
// first three but keeps carriage return.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// The white space a leading blank may be: blank, tab, line feed, vertical tab, form feed, return.
bool isSpace(QChar c)
{
    // Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    return c == QLatin1Char(' ') || (c.unicode() >= 9 && c.unicode() <= 13);
}

// The text without blanks, tabs and line feeds (the form "&H" and "&O" are looked for in).
QString withoutBlanks(const QString& text)
{
    QString compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            compact += c;
    }
    return compact;
}

// The first `length` characters (all ASCII: sign, digits, point, exponent at `exponentAt`) read without a
// QString copy; none where the plain reading is not certain to agree (out of range, unusually long).
std::optional<double> asciiNumber(QStringView text, qsizetype length, qsizetype exponentAt)
{
    char buffer[64];
    // Prefixes of 64 characters or more are left to the QString reading.
    if (length >= qsizetype(sizeof buffer))
        return std::nullopt;
    qsizetype from = 0;
    // std::from_chars accepts no leading "+", so it is skipped.
    if (length > 0 && text[0] == QLatin1Char('+'))
        from = 1;
    qsizetype size = 0;
    for (qsizetype i = from; i < length; ++i)
        buffer[size++] = i == exponentAt ? 'e' : char(text[i].unicode());
    // A trailing point, as in "12.", is dropped before reading.
    if (size > 0 && buffer[size - 1] == '.')
        --size;
    double value = 0;
    const auto [end, failure] = std::from_chars(buffer, buffer + size, value);
    // An out-of-range value such as "1E400" makes from_chars fail, and the caller then reads it
    // through QString.
    if (failure != std::errc() || end != buffer + size)
        return std::nullopt;
    return value;
}

// The longest prefix of the form [sign] digits [. digits] [E|D [sign] digits].
double decimalNumber(QStringView compact, bool exponent)
{
    // Example: "-12.5E3xyz" takes the sign, "12", ".5" and "E3", so expEnd is 7 and the value is
    // -12500. ".5" gives 0.5. "1E" has no exponent digits and gives 1.
    qsizetype i = 0;
    const auto digitsAt = [&](qsizetype from) {
        qsizetype j = from;
        // isDigit alone would also accept non-ASCII digits; the check below 128 keeps the prefix
        // ASCII only.
        while (j < compact.size() && compact[j].isDigit() && compact[j].unicode() < 128)
            ++j;
        return j;
    };
    if (i < compact.size() && (compact[i] == QLatin1Char('+') || compact[i] == QLatin1Char('-')))
        ++i;
    const qsizetype intEnd = digitsAt(i);
    qsizetype end = intEnd;
    bool any = intEnd > i;
    if (end < compact.size() && compact[end] == QLatin1Char('.')) {
        const qsizetype fracEnd = digitsAt(end + 1);
        any = any || fracEnd > end + 1;
        end = fracEnd;
    }
    // Without any digit, as in "-", "." or "abc", the value is 0.
    if (!any)
        return 0;
    if (exponent && end < compact.size() && QStringLiteral("eEdD").contains(compact[end])) {
        qsizetype j = end + 1;
        if (j < compact.size() && (compact[j] == QLatin1Char('+') || compact[j] == QLatin1Char('-')))
            ++j;
        const qsizetype expEnd = digitsAt(j);
        if (expEnd > j) {
            if (const std::optional<double> quick = asciiNumber(compact, expEnd, end))
                return *quick;
            QString number = compact.left(expEnd).toString();
            number[end] = QLatin1Char('e');
            bool ok = false;
            const double value = number.toDouble(&ok);
            return ok ? value : (number.startsWith(QLatin1Char('-')) ? -HUGE_VAL : HUGE_VAL);
        }
    }
    if (const std::optional<double> quick = asciiNumber(compact, end, -1))
        return *quick;
    QString number = compact.left(end).toString();
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number.toDouble();
}

double decimalNumber(const QString& text, const LeadingNumberOptions& options)
{
    // With Leading, a blank inside ends the number: " 12 34" gives 12. With Anywhere it gives
    // 1234.
    if (options.blanks == LeadingNumberOptions::Blanks::Leading) {
        qsizetype from = 0;
        while (from < text.size() && isSpace(text[from]))
            ++from;
        return decimalNumber(QStringView(text).mid(from), options.exponent);
    }
    // Most values have no blanks, so no copy is made for them.
    if (!std::any_of(text.cbegin(), text.cend(), isBlank))
        return decimalNumber(QStringView(text), options.exponent);
    QString compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (!isBlank(c))
            compact += c;
    }
    return decimalNumber(QStringView(compact), options.exponent);
}

// "&H1F", "&O17" and, with HexOctalOrOctal, "&17"; `compact` begins with "&".
double prefixedNumber(const QString& compact, LeadingNumberOptions::Prefix prefix)
{
    double value = 0;
    // "&H1F" gives 31 and "&O17" gives 15. Reading stops at the first character that is no digit
    // of the base, so "&H1G" gives 1, and "&X1" gives 0.
    if (prefix == LeadingNumberOptions::Prefix::HexOctal) {
        if (compact.size() < 2)
            return 0;
        const QChar kind = compact[1].toUpper();
        const int base = kind == QLatin1Char('H') ? 16 : kind == QLatin1Char('O') ? 8 : 0;
        if (base == 0)
            return 0;
        for (qsizetype i = 2; i < compact.size(); ++i) {
            bool ok = false;
            const int digit = QString(compact[i]).toInt(&ok, base);
            if (!ok)
                break;
            value = value * base + digit;
        }
        return value;
    }
    // With no letter the base stays 8, so "&17" gives 15. Digits are read in base 16 and then
    // checked against the base: "&18" stops at 8 and gives 1.
    int base = 8;
    qsizetype i = 1;
    if (i < compact.size() && (compact.at(i) == QLatin1Char('H') || compact.at(i) == QLatin1Char('h'))) {
        base = 16;
        ++i;
    } else if (i < compact.size() && (compact.at(i) == QLatin1Char('O') || compact.at(i) == QLatin1Char('o'))) {
        ++i;
    }
    for (; i < compact.size(); ++i) {
        const int digit = QString(compact.at(i)).toInt(nullptr, 16);
        const bool isDigit =
            compact.at(i).isDigit() || (base == 16 && QStringLiteral("abcdefABCDEF").contains(compact.at(i)));
        if (!isDigit || digit >= base)
            break;
        value = value * base + digit;
    }
    return value;
}

} // namespace

LeadingNumber readLeadingNumber(const QString& text, const LeadingNumberOptions& options)
{
    LeadingNumber number;
    // Blanks are removed first, so " &H10" counts as a prefix form. "1&H" does not begin with "&"
    // and is read as a decimal.
    if (options.prefix != LeadingNumberOptions::Prefix::None && text.contains(QLatin1Char('&'))) {
        const QString compact = withoutBlanks(text);
        if (compact.startsWith(QLatin1Char('&'))) {
            // Returns before overflow and whole are applied, so a prefixed value is neither
            // rounded nor limited to 32 bits.
            number.value = prefixedNumber(compact, options.prefix);
            return number;
        }
    }
    number.value = decimalNumber(text, options);
    number.overflow = !std::isfinite(number.value);
    if (options.whole)
        number.value = number.overflow || std::fabs(number.value) > 2147483647.0 ? 0 : std::nearbyint(number.value);
    return number;
}

} // namespace core
