/*
 * Turns the text fields of an import file into numbers and date-times. `fieldNumber` reads a
 * leading number, allowing hex and octal prefixes, and reports only overflow as an error.
 * `parseImportDate` tries three shapes in turn: digits with separators, the compact ISO form, and
 * English month names. Each is a regex anchored at both ends, and the numeric and month-name
 * shapes share the same time-and-zone tail. The captures become a `QDateTime`, and a given zone is
 * converted to local time. A date or time that fails the calendar or clock checks gives nullopt
 * instead of being rolled over; the one exception is a leap second.
 */
#include "postvane/imports/ImportValues.h"

#include "common/core/LeadingNumber.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace imports {

namespace {

// This sets the error text "Overflow" when the caller asked for one.
bool overflow(QString* error)
{
    if (error)
        *error = QStringLiteral("Overflow");
    return false;
}

} // namespace

// Only overflow gives nullopt; in every other case the value the leading-number reader returns is
// passed on as it is.
std::optional<double> fieldNumber(const QString& text, QString* error)
{
    core::LeadingNumberOptions options;
    options.prefix = core::LeadingNumberOptions::Prefix::HexOctal;
    const core::LeadingNumber number = core::readLeadingNumber(text, options);
    if (number.overflow) {
        overflow(error);
        return std::nullopt;
    }
    return number.value;
}

namespace {

// The time and zone that may follow any date form: hours and minutes, seconds with an optional
// fraction, AM or PM, then a zone (Z, +hh:mm, +hhmm, +hh, UT, GMT or a North American name) and an
// RFC 5322 comment. Captures: hour, minute, second, AM/PM, zone.
const QString timeAndZone = QStringLiteral(
    "(?:(?:\\s*,\\s*|\\s+|T|\\s*T\\s*)(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?\\s*([AP]\\.?M\\.?)?)?"
    "\\s*(Z|[+-]\\d{2}(?::?\\d{2})?|UTC?|GMT|[ECMP][SD]T)?\\s*(?:\\([^)]*\\))?\\s*$");

// A weekday before the date ("Sat, ", "Saturday ").
const QString weekday = QStringLiteral("(?:(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)[a-z]*\\.?,?\\s*)?");

// The match is on the full English name or its first three letters, in any case, and also "sept".
// It returns 1 to 12, or 0 for no month: "Sept" gives 9, while "Marc" gives 0 because it is
// neither three letters nor the full name.
int monthNumber(QStringView name)
{
    static constexpr const char* months[] = {"january",
                                             "february",
                                             "march",
                                             "april",
                                             "may",
                                             "june",
                                             "july",
                                             "august",
                                             "september",
                                             "october",
                                             "november",
                                             "december"};
    for (int m = 0; m < 12; ++m) {
        const QLatin1String full(months[m]);
        if (name.compare(full, Qt::CaseInsensitive) == 0 ||
            (name.size() == 3 && name.compare(full.first(3), Qt::CaseInsensitive) == 0) ||
            (m == 8 && name.compare(QLatin1String("sept"), Qt::CaseInsensitive) == 0))
            return m + 1;
    }
    return 0;
}

// Seconds ahead of UTC; nullopt for an unknown zone.
std::optional<int> zoneOffset(const QString& zone)
{
    const QString upper = zone.toUpper();
    // `startsWith("UT")` covers both UT and UTC.
    if (upper == QLatin1String("Z") || upper.startsWith(QLatin1String("UT")) || upper == QLatin1String("GMT"))
        return 0;
    // The named zones have fixed offsets; no daylight-saving rule is applied beyond the name
    // itself.
    static const std::pair<const char*, int> names[] = {
        {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto& [name, hours] : names) {
        if (upper == QLatin1String(name))
            return hours * 3600;
    }
    // A numeric zone is read as sign, hours and optional minutes: "+05:30" becomes "0530", which
    // gives 19800 seconds, and "-08" gives -28800.
    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
}

// Two-digit years pivot at 30, so "29" gives 2029 and "30" gives 1930; any other length is taken
// as written, as with "2020".
int fullYear(const QString& digits)
{
    const int year = digits.toInt();
    if (digits.size() != 2)
        return year;
    return year + (year < 30 ? 2000 : 1900);
}

// The date with the time and zone that follow it, captured from `first` on; in local time.
std::optional<QDateTime> withTime(const QDate& date, const QRegularExpressionMatch& match, int first)
{
    if (!date.isValid())
        return std::nullopt;
    // With no time given, the date stands at midnight.
    QTime time(0, 0);
    if (match.hasCaptured(first)) {
        int hour = match.captured(first).toInt();
        const int minute = match.captured(first + 1).toInt();
        // A leap second is kept as the last second of its minute.
        const int second = std::min(match.captured(first + 2).toInt(), 59);
        if (match.hasCaptured(first + 3)) {
            // With AM or PM the hour must be 1 to 12. `hour % 12` maps 12 AM to 0, 12 PM to 12 and
            // 3 PM to 15.
            if (hour < 1 || hour > 12)
                return std::nullopt;
            const bool pm = match.captured(first + 3).startsWith(QLatin1Char('P'), Qt::CaseInsensitive);
            hour = hour % 12 + (pm ? 12 : 0);
        }
        time = QTime(hour, minute, second);
        if (!time.isValid())
            return std::nullopt;
    }
    // Without a zone, the date and time are taken as local time unchanged.
    if (!match.hasCaptured(first + 4))
        return QDateTime(date, time);
    const std::optional<int> offset = zoneOffset(match.captured(first + 4));
    if (!offset)
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(*offset)).toLocalTime();
}

// Day, month and year in digits: "/", "-" or "." between them, a four-digit year first meaning
// ISO order, else the user's order.
std::optional<QDateTime> numericDate(const QString& text, campaigns::DateOrder order)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,4})[/.-](\\d{1,2})[/.-](\\d{1,4})") +
                                                timeAndZone,
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString first = match.captured(1);
    const QString third = match.captured(3);
    // A four-digit first part means year, month, day, and the day may then have only one or two
    // digits.
    if (first.size() == 4) {
        if (third.size() > 2)
            return std::nullopt;
        return withTime(QDate(first.toInt(), match.captured(2).toInt(), third.toInt()), match, 4);
    }
    // Otherwise the first part has at most two digits and the year has two or four, so "3/4/5" and
    // "3/4/202" are refused.
    if (first.size() > 2 || third.size() == 1 || third.size() == 3)
        return std::nullopt;
    const int a = first.toInt();
    const int b = match.captured(2).toInt();
    const bool dayFirst = order == campaigns::DateOrder::DayFirst;
    // "03/04/21" gives March 4, 2021 with any order other than day-first, and April 3, 2021 with
    // day-first.
    return withTime(QDate(fullYear(third), dayFirst ? b : a, dayFirst ? a : b), match, 4);
}

// ISO 8601's basic form: YYYYMMDD, optionally with a time hhmm[ss] after a T and a zone.
std::optional<QDateTime> compactDate(const QString& text)
{
    // This shape takes no zone names, only Z or numeric offsets. "20200314T1000Z" gives 10:00 UTC
    // converted to local time, and "20200314" alone gives midnight because the empty time captures
    // read as 0.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{4})(\\d{2})(\\d{2})(?:T(\\d{2})(\\d{2})(\\d{2})?(?:[.,]\\d+)?)?"
                       "(Z|[+-]\\d{2}(?::?\\d{2})?)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!time.isValid())
        return std::nullopt;
    if (!match.hasCaptured(7))
        return QDateTime(date, time);
    const std::optional<int> offset = zoneOffset(match.captured(7));
    if (!offset)
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(*offset)).toLocalTime();
}

// An English month name, full or of three letters, before or after the day: "14 Mar 2020",
// "14-Mar-2020", "Mar 14, 2020", "March 14th 2020", and RFC 5322's "Sat, 14 Mar 2020 10:00:00 +0000".
std::optional<QDateTime> namedMonthDate(const QString& text)
{
    static const QRegularExpression dayFirst(
        QStringLiteral("^\\s*") + weekday +
            QStringLiteral("(\\d{1,2})(?:st|nd|rd|th)?[\\s./-]*([A-Z]{3,9})\\.?[\\s./,-]*(\\d{4}|\\d{2})") +
            timeAndZone,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression monthFirst(
        QStringLiteral("^\\s*") + weekday +
            QStringLiteral(
                "([A-Z]{3,9})\\.?[\\s./-]*(\\d{1,2})(?:st|nd|rd|th)?(?:\\s*,\\s*|[\\s./-]+)(\\d{4}|\\d{2})") +
            timeAndZone,
        QRegularExpression::CaseInsensitiveOption);
    // The day-first shape is tried first. If its word is not a month, the month-first shape is
    // tried, so "14 Mar 2020" and "Mar 14, 2020" both give March 14.
    for (const bool dayBeforeMonth : {true, false}) {
        const QRegularExpressionMatch match = (dayBeforeMonth ? dayFirst : monthFirst).match(text);
        if (!match.hasMatch())
            continue;
        const int month = monthNumber(match.capturedView(dayBeforeMonth ? 2 : 1));
        if (month == 0)
            continue;
        const int day = match.captured(dayBeforeMonth ? 1 : 2).toInt();
        return withTime(QDate(fullYear(match.captured(3)), month, day), match, 4);
    }
    return std::nullopt;
}

} // namespace

// The shapes do not overlap on eight bare digits, since the numeric shape needs separators. If no
// shape matches, the result is nullopt.
std::optional<QDateTime> parseImportDate(const QString& text, campaigns::DateOrder order)
{
    if (std::optional<QDateTime> when = numericDate(text, order))
        return when;
    if (std::optional<QDateTime> when = compactDate(text))
        return when;
    return namedMonthDate(text);
}

} // namespace imports
