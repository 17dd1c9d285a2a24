/*
 * Converts typed setting text to numbers and back, and rounds numbers for 32-bit use.
 */
#include "postvane/config/SettingNumber.h"

#include "common/core/LeadingNumber.h"

#include <cmath>
#include <limits>

namespace config {

double settingNumber(const QString& text)
{
    return core::readLeadingNumber(text).value;
}

QString numberText(double value)
{
    // -0.0 equals 0, so it also prints as "0".
    if (value == 0)
        return QStringLiteral("0");
    return QString::number(value, 'g', 15);
}

std::optional<qint32> wholeNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // nearbyint follows the current rounding mode; by default halves go to even, so 2.5 gives 2
    // and 3.5 gives 4.
    const double rounded = std::nearbyint(value);
    if (rounded < double(std::numeric_limits<qint32>::min()) || rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}

} // namespace config
