#include "postvane/config/LeadingNumber.h"

#include <cmath>
#include <limits>

namespace config {

double leadingNumber(const QString& text)
{
    QString compact;
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            compact += c;
    }
    // The longest prefix of the form [sign] digits [. digits] [E|D [sign] digits].
    qsizetype i = 0;
    const auto digitsAt = [&](qsizetype from) {
        qsizetype j = from;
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
    if (!any)
        return 0;
    if (end < compact.size() && QStringLiteral("eEdD").contains(compact[end])) {
        qsizetype j = end + 1;
        if (j < compact.size() && (compact[j] == QLatin1Char('+') || compact[j] == QLatin1Char('-')))
            ++j;
        const qsizetype expEnd = digitsAt(j);
        if (expEnd > j) {
            QString number = compact.left(expEnd);
            number[end] = QLatin1Char('e');
            bool ok = false;
            const double value = number.toDouble(&ok);
            return ok ? value : (number.startsWith(QLatin1Char('-')) ? -HUGE_VAL : HUGE_VAL);
        }
    }
    QString number = compact.left(end);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number.toDouble();
}

QString numberText(double value)
{
    if (value == 0)
        return QStringLiteral("0");
    return QString::number(value, 'g', 15);
}

std::optional<qint32> wholeNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::nearbyint(value);
    if (rounded < double(std::numeric_limits<qint32>::min()) || rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}

} // namespace config
