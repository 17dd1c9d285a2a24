/*
 * Formats dates, times, currency and numbers with the system locale, or US English under C/POSIX.
 * Each public function asks FormatLocale afresh. It adapts that locale's own pattern, widening the
 * year or dropping the time zone. It then turns narrow and ordinary no-break spaces into plain
 * blanks.
 */
#include "common/core/LocaleText.h"

namespace {

// Newer locale data puts a narrow no-break space before AM/PM; logs and traces keep a plain blank.
QString plainBlanks(QString text)
{
    // 0x202F is the narrow no-break space and 0x00A0 the ordinary no-break space; both become a
    // blank.
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

// Drops the time-zone fields ('t' outside quotes) and the blanks around them.
QString withoutTimeZone(const QString& format)
{
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        // Each apostrophe toggles quoting, so a 't' inside quoted literal text is kept. For
        // example, "h:mm:ss AP t" yields "h:mm:ss AP" once trimmed() removes the trailing blank.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result += c;
    }
    return result.trimmed();
}

// The short date with every year field widened to four digits.
QString withLongYear(const QString& format)
{
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        // A run of 'y' of any length, a single one included, becomes "yyyy", so "M/d/yy" turns
        // into "M/d/yyyy".
        if (!quoted && c == QLatin1Char('y')) {
            qsizetype j = i;
            while (j < format.size() && format.at(j) == QLatin1Char('y'))
                ++j;
            result += QStringLiteral("yyyy");
            i = j;
            continue;
        }
        result += c;
        ++i;
    }
    return result;
}

} // namespace

QLocale FormatLocale()
{
    const QLocale system = QLocale::system();
    // The C locale has no natural-language patterns, so en_US stands in for it.
    if (system.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

QString ShortDateText(const QDate& date)
{
    const QLocale locale = FormatLocale();
    return plainBlanks(locale.toString(date, withLongYear(locale.dateFormat(QLocale::ShortFormat))));
}

QString LongTimeText(const QTime& time)
{
    const QLocale locale = FormatLocale();
    return plainBlanks(locale.toString(time, withoutTimeZone(locale.timeFormat(QLocale::LongFormat))));
}

QString GeneralDateText(const QDateTime& when)
{
    const QTime time = when.time();
    // Only hours, minutes and seconds are tested, so 00:00:00.500 still prints the date alone.
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return ShortDateText(when.date());
    return ShortDateText(when.date()) + QLatin1Char(' ') + LongTimeText(time);
}

QString GeneralDateText()
{
    return GeneralDateText(QDateTime::currentDateTime());
}

QString CurrencyText(double value)
{
    // An empty symbol lets the locale choose its own currency symbol; amounts always show two
    // decimals.
    return plainBlanks(FormatLocale().toCurrencyString(value, QString(), 2));
}

QString NumberText(double value, int decimals)
{
    return plainBlanks(FormatLocale().toString(value, 'f', decimals));
}
