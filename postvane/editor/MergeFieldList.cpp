/*
 * Supplies the merge-field picker's entries and splices a chosen entry into a text at a caret. The
 * entries come from two fixed tables: list columns, and special tokens offered only outside the
 * filter box.
 */
#include "postvane/editor/MergeFieldList.h"

#include <algorithm>

namespace editor {

namespace {

constexpr const char* listFields[] = {
    "EmailAddress", "FirstName",      "LastName",      "Title",        "Occupation", "Company",  "PhoneNumber",
    "FaxNumber",    "MobileNumber",   "AddressLine1",  "AddressLine2", "City",       "State",    "ZipCode",
    "Country",      "CCEmailAddress", "Currency",      "Numeric1",     "Numeric2",   "Numeric3", "Text1",
    "Text2",        "Text3",          "LastEmailDate", "AddedDate",
};

constexpr const char* specialFields[] = {
    "{UNSUBSCRIBE \"unsubscribe\"}",
    "{ENCODEDUNIQUEID}",
    "{UNIQUEID}",
    "{CAMPAIGNID}",
    "{FULLCAMPAIGNID}",
};

} // namespace

QStringList MergeFieldEntries(const QString& target)
{
    const bool filter = target == QLatin1String("FILTER");
    QStringList entries;
    for (const char* field : listFields) {
        const QString name = QString::fromLatin1(field);
        // Filter text names columns bare; message text gets them in braces, e.g. "City" becomes
        // "{City}".
        entries << (filter ? name : QLatin1Char('{') + name + QLatin1Char('}'));
    }
    if (!filter) {
        for (const char* field : specialFields)
            entries << QString::fromLatin1(field);
    }
    return entries;
}

CaretInsertion InsertAtCaret(const QString& text, int caret, const QString& entry)
{
    // A caret past either end is pulled back: caret 9 in "abc" inserts at 3, and entry "{City}"
    // leaves the caret at 9.
    const int at = std::clamp(caret, 0, int(text.size()));
    return {text.left(at) + entry + text.mid(at), at + int(entry.size())};
}

} // namespace editor
