#include "postvane/lists/ListEditRules.h"

#include "common/core/Misc.h"
#include "platform/db/SqlText.h"
#include "postvane/config/LeadingNumber.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace lists {

QStringList listWindowFields()
{
    return {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"),      QStringLiteral("LastName"),
            QStringLiteral("Title"),        QStringLiteral("Occupation"),     QStringLiteral("Company"),
            QStringLiteral("PhoneNumber"),  QStringLiteral("FaxNumber"),      QStringLiteral("MobileNumber"),
            QStringLiteral("AddressLine1"), QStringLiteral("AddressLine2"),   QStringLiteral("City"),
            QStringLiteral("State"),        QStringLiteral("ZipCode"),        QStringLiteral("Country"),
            QStringLiteral("CCEmailAddress"), QStringLiteral("Currency"),     QStringLiteral("Numeric1"),
            QStringLiteral("Numeric2"),     QStringLiteral("Numeric3"),       QStringLiteral("Text1"),
            QStringLiteral("Text2"),        QStringLiteral("Text3"),          QStringLiteral("LastEmailDate"),
            QStringLiteral("AddedDate"),    QStringLiteral("BounceDate"),     QStringLiteral("UnsubscribeDate"),
            QStringLiteral("ID")};
}

ColumnKind columnKind(const QString& field)
{
    const auto is = [&](const char* name) { return field.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("EmailAddress"))
        return ColumnKind::Address;
    if (is("Numeric1") || is("Numeric2") || is("Numeric3") || is("Currency"))
        return ColumnKind::Number;
    if (is("LastEmailDate") || is("AddedDate") || is("BounceDate") || is("UnsubscribeDate"))
        return ColumnKind::Date;
    return ColumnKind::Text;
}

double leadingNumber(const QString& typed)
{
    QString text;
    for (const QChar c : typed) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            text += c;
    }
    if (text.startsWith(QLatin1Char('&'))) {
        int base = 8;
        int i = 1;
        if (i < text.size() && (text.at(i) == QLatin1Char('H') || text.at(i) == QLatin1Char('h'))) {
            base = 16;
            ++i;
        } else if (i < text.size() && (text.at(i) == QLatin1Char('O') || text.at(i) == QLatin1Char('o'))) {
            ++i;
        }
        double value = 0;
        for (; i < text.size(); ++i) {
            const int digit = QString(text.at(i)).toInt(nullptr, 16);
            const bool isDigit = text.at(i).isDigit() || (base == 16 && QStringLiteral("abcdefABCDEF").contains(text.at(i)));
            if (!isDigit || digit >= base)
                break;
            value = value * base + digit;
        }
        return value;
    }
    const double value = config::leadingNumber(text);
    return std::isfinite(value) ? value : 0;
}

namespace {

std::optional<QDateTime> readDate(const QString& text, bool dayFirst)
{
    if (const std::optional<QDateTime> stored = db::parseDateTime(text))
        return stored;
    const QString day = dayFirst ? QStringLiteral("d/M/yyyy") : QStringLiteral("M/d/yyyy");
    const QStringList times = {QString(),
                               QStringLiteral(" h:mm:ss AP"),
                               QStringLiteral(" h:mm AP"),
                               QStringLiteral(" H:mm:ss"),
                               QStringLiteral(" H:mm")};
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const QString& time : times) {
        QDateTime when = english.toDateTime(text, day + time);
        if (when.isValid())
            return when;
        if (time.isEmpty()) {
            const QDate date = english.toDate(text, day);
            if (date.isValid())
                return QDateTime(date, QTime(0, 0));
        }
    }
    return std::nullopt;
}

} // namespace

CellCheck checkCellValue(const QString& field, const QVariant& typed, bool dayFirst)
{
    CellCheck check;
    const QString text = typed.isNull() ? QString() : typed.toString();
    switch (columnKind(field)) {
    case ColumnKind::Address:
        if (!IsEmailAddressValid(text)) {
            check.accepted = false;
            check.message = QString::fromLatin1(invalidAddressMessage);
            return check;
        }
        check.value = text;
        return check;
    case ColumnKind::Number:
        check.value = leadingNumber(text);
        return check;
    case ColumnKind::Date: {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            check.value = QVariant();
            return check;
        }
        const std::optional<QDateTime> when = readDate(trimmed, dayFirst);
        if (!when) {
            check.accepted = false;
            check.message = QString::fromLatin1(invalidDateMessage);
            return check;
        }
        check.value = db::dateTimeText(*when);
        return check;
    }
    case ColumnKind::Text:
        check.value = typed;
        return check;
    }
    return check;
}

bool recordHasAddress(const QVariant& address)
{
    return !address.isNull() && !TrimBlanks(address.toString()).isEmpty();
}

QString deleteQuestion(int selectedCount)
{
    return selectedCount > 1 ? QStringLiteral("Are you sure you want to delete this group?")
                             : QStringLiteral("Are you sure you want to delete this record?");
}

} // namespace lists
