#include "postvane/imports/ImportValues.h"

#include "postvane/config/LeadingNumber.h"

#include <QRegularExpression>

#include <cmath>

namespace imports {

namespace {

bool overflow(QString* error)
{
    if (error)
        *error = QStringLiteral("Overflow");
    return false;
}

} // namespace

std::optional<double> leadingNumber(const QString& text, QString* error)
{
    // Only a hexadecimal or octal value needs its blanks taken out here: the decimal reading skips them itself.
    QString compact;
    if (text.contains(QLatin1Char('&'))) {
        compact.reserve(text.size());
        for (const QChar c : text) {
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
                compact += c;
        }
    }
    if (compact.size() >= 2 && compact[0] == QLatin1Char('&')) {
        const QChar kind = compact[1].toUpper();
        const int base = kind == QLatin1Char('H') ? 16 : kind == QLatin1Char('O') ? 8 : 0;
        if (base == 0)
            return 0.0;
        double value = 0;
        for (qsizetype i = 2; i < compact.size(); ++i) {
            bool ok = false;
            const int digit = QString(compact[i]).toInt(&ok, base);
            if (!ok)
                break;
            value = value * base + digit;
        }
        return value;
    }
    const double value = config::leadingNumber(compact.isEmpty() ? text : compact);
    if (!std::isfinite(value)) {
        overflow(error);
        return std::nullopt;
    }
    return value;
}

std::optional<QDateTime> parseImportDate(const QString& text, campaigns::DateOrder order)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{1,4})[/.-](\\d{1,2})[/.-](\\d{1,4})"
                       "(?:[ T]+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*([AaPp][Mm])?)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString first = match.captured(1);
    const QString third = match.captured(3);
    int year = 0;
    int month = 0;
    int day = 0;
    if (first.size() == 4) {
        if (third.size() > 2)
            return std::nullopt;
        year = first.toInt();
        month = match.captured(2).toInt();
        day = third.toInt();
    } else {
        if (first.size() > 2 || third.size() == 1 || third.size() == 3)
            return std::nullopt;
        const int a = first.toInt();
        const int b = match.captured(2).toInt();
        month = order == campaigns::DateOrder::DayFirst ? b : a;
        day = order == campaigns::DateOrder::DayFirst ? a : b;
        year = third.toInt();
        if (third.size() == 2)
            year += year < 30 ? 2000 : 1900;
    }
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;

    QTime time(0, 0);
    if (match.hasCaptured(4)) {
        int hour = match.captured(4).toInt();
        const int minute = match.captured(5).toInt();
        const int second = match.hasCaptured(6) ? match.captured(6).toInt() : 0;
        if (match.hasCaptured(7)) {
            if (hour < 1 || hour > 12)
                return std::nullopt;
            const bool pm = match.captured(7).startsWith(QLatin1Char('P'), Qt::CaseInsensitive);
            hour = hour % 12 + (pm ? 12 : 0);
        }
        time = QTime(hour, minute, second);
        if (!time.isValid())
            return std::nullopt;
    }
    return QDateTime(date, time);
}

} // namespace imports
