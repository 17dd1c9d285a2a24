#include "postvane/config/LeadingNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace config {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// The first `length` characters (all ASCII: sign, digits, point, exponent at `exponentAt`) read without a
// QString copy; none where the plain reading is not certain to agree (out of range, unusually long).
std::optional<double> asciiNumber(const QString& text, qsizetype length, qsizetype exponentAt)
{
    char buffer[64];
    // Prefixes of 64 characters or more are left to the QString fallback.
    if (length >= qsizetype(sizeof buffer))
        return std::nullopt;
    qsizetype from = 0;
    // from_chars accepts no leading '+', so it is skipped.
    if (length > 0 && text[0] == QLatin1Char('+'))
        from = 1;
    qsizetype size = 0;
    for (qsizetype i = from; i < length; ++i)
        buffer[size++] = i == exponentAt ? 'e' : char(text[i].unicode());
    // A trailing point, as in "12.", is dropped before parsing.
    if (size > 0 && buffer[size - 1] == '.')
        --size;
    double value = 0;
    const auto [end, failure] = std::from_chars(buffer, buffer + size, value);
    // Any error, for example an out-of-range "1E999", or any text left unparsed sends the caller
    // to its fallback.
    if (failure != std::errc() || end != buffer + size)
        return std::nullopt;
    return value;
}

} // namespace

double leadingNumber(const QString& text)
{
    // Blanks inside a number are skipped; most values have none, so no copy is made for them.
    const bool blanks = std::any_of(text.cbegin(), text.cend(), isBlank);
    QString compacted;
    if (blanks) {
        compacted.reserve(text.size());
        for (const QChar c : text) {
            if (!isBlank(c))
                compacted += c;
        }
    }
    const QString& compact = blanks ? compacted : text;
    // The longest prefix of the form [sign] digits [. digits] [E|D [sign] digits].
    qsizetype i = 0;
    const auto digitsAt = [&](qsizetype from) {
        qsizetype j = from;
        // Only ASCII digits count; other Unicode digits end the number.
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
    // With no digit on either side of the point, texts such as "abc", "-" or "." read as 0.
    if (!any)
        return 0;
    // An exponent letter counts only when at least one digit follows it, so "1.5E" reads as 1.5.
    // Traced through, " -1 2.5D3x" compacts to "-12.5D3x" and gives -12500.
    if (end < compact.size() && QStringLiteral("eEdD").contains(compact[end])) {
        qsizetype j = end + 1;
        if (j < compact.size() && (compact[j] == QLatin1Char('+') || compact[j] == QLatin1Char('-')))
            ++j;
        const qsizetype expEnd = digitsAt(j);
        if (expEnd > j) {
            if (const std::optional<double> quick = asciiNumber(compact, expEnd, end))
                return *quick;
            QString number = compact.left(expEnd);
            number[end] = QLatin1Char('e');
            bool ok = false;
            const double value = number.toDouble(&ok);
            // A failed conversion, such as "1E999", gives infinity with the number's sign.
            return ok ? value : (number.startsWith(QLatin1Char('-')) ? -HUGE_VAL : HUGE_VAL);
        }
    }
    if (const std::optional<double> quick = asciiNumber(compact, end, -1))
        return *quick;
    QString number = compact.left(end);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number.toDouble();
}

QString numberText(double value)
{
    // Zero, including -0, prints as "0"; other values get up to 15 significant digits, so 0.1
    // gives "0.1" and 1e20 gives "1e+20".
    if (value == 0)
        return QStringLiteral("0");
    return QString::number(value, 'g', 15);
}

std::optional<qint32> wholeNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // Under the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4. NaN and infinities were refused above.
    const double rounded = std::nearbyint(value);
    if (rounded < double(std::numeric_limits<qint32>::min()) || rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}

} // namespace config
