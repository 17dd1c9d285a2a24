/*
 * Holds the rules the list window applies to typed cells. columnKind sorts a field into address,
 * number, date or text by its name. checkCellValue then converts or rejects a typed value
 * according to that kind, with cellNumber and readDate doing the parsing. A rejected value carries
 * a message for the user. The remaining helpers supply the field order, the address test for a
 * record and the wording of the delete question.
 */
#include "postvane/lists/ListEditRules.h"

#include "common/core/LeadingNumber.h"
#include "common/core/Misc.h"
#include "platform/db/SqlText.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace lists {

// Twenty-eight fields in the window's column order, with ID last.
QStringList listWindowFields()
{
    return {QStringLiteral("EmailAddress"),    QStringLiteral("FirstName"),
            QStringLiteral("LastName"),        QStringLiteral("Title"),
            QStringLiteral("Occupation"),      QStringLiteral("Company"),
            QStringLiteral("PhoneNumber"),     QStringLiteral("FaxNumber"),
            QStringLiteral("MobileNumber"),    QStringLiteral("AddressLine1"),
            QStringLiteral("AddressLine2"),    QStringLiteral("City"),
            QStringLiteral("State"),           QStringLiteral("ZipCode"),
            QStringLiteral("Country"),         QStringLiteral("CCEmailAddress"),
            QStringLiteral("Currency"),        QStringLiteral("Numeric1"),
            QStringLiteral("Numeric2"),        QStringLiteral("Numeric3"),
            QStringLiteral("Text1"),           QStringLiteral("Text2"),
            QStringLiteral("Text3"),           QStringLiteral("LastEmailDate"),
            QStringLiteral("AddedDate"),       QStringLiteral("BounceDate"),
            QStringLiteral("UnsubscribeDate"), QStringLiteral("ID")};
}

ColumnKind columnKind(const QString& field)
{
    // Names match without regard to case, and any field not named here is Text.
    const auto is = [&](const char* name) { return field.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("EmailAddress"))
        return ColumnKind::Address;
    if (is("Numeric1") || is("Numeric2") || is("Numeric3") || is("Currency"))
        return ColumnKind::Number;
    if (is("LastEmailDate") || is("AddedDate") || is("BounceDate") || is("UnsubscribeDate"))
        return ColumnKind::Date;
    return ColumnKind::Text;
}

double cellNumber(const QString& typed)
{
    core::LeadingNumberOptions options;
    options.prefix = core::LeadingNumberOptions::Prefix::HexOctalOrOctal;
    // An overflowing number becomes 0 instead of being rejected.
    const core::LeadingNumber number = core::readLeadingNumber(typed, options);
    return number.overflow ? 0 : number.value;
}

namespace {

std::optional<QDateTime> readDate(const QString& text, bool dayFirst)
{
    // The stored form is tried first, so text already in that form is accepted as it is.
    if (const std::optional<QDateTime> stored = db::parseDateTime(text))
        return stored;
    // dayFirst decides how 3/4 is read: the 3rd of month 4 when set, else the 4th of month 3.
    const QString day = dayFirst ? QStringLiteral("d/M/yyyy") : QStringLiteral("M/d/yyyy");
    const QStringList times = {QString(),
                               QStringLiteral(" h:mm:ss AP"),
                               QStringLiteral(" h:mm AP"),
                               QStringLiteral(" H:mm:ss"),
                               QStringLiteral(" H:mm")};
    // A fixed English locale is used so that AM and PM are read the same way whatever the user's
    // locale.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const QString& time : times) {
        QDateTime when = english.toDateTime(text, day + time);
        if (when.isValid())
            return when;
        // If the date-only format fails as a date-time, toDate is tried and the date is taken at
        // midnight.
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
        // Numbers are never rejected; cellNumber decides what text without a number becomes.
        check.value = cellNumber(text);
        return check;
    case ColumnKind::Date: {
        const QString trimmed = text.trimmed();
        // A blank date clears the cell to null instead of failing.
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
        // Accepted dates are kept in db::dateTimeText's form, whatever form was typed.
        check.value = db::dateTimeText(*when);
        return check;
    }
    case ColumnKind::Text:
        // Text keeps the typed variant exactly as it came, including null.
        check.value = typed;
        return check;
    }
    return check;
}

bool recordHasAddress(const QVariant& address)
{
    // A null address, or one that is blank after TrimBlanks, counts as no address.
    return !address.isNull() && !TrimBlanks(address.toString()).isEmpty();
}

QString deleteQuestion(int selectedCount)
{
    // More than one selected row asks about the group; zero or one asks about the record.
    return selectedCount > 1 ? QStringLiteral("Are you sure you want to delete this group?")
                             : QStringLiteral("Are you sure you want to delete this record?");
}

} // namespace lists
