/*
 * Table-driven tests of the list editing rules: how typed text becomes a number, how each column
 * checks and stores what is typed, and the record and field helpers of the list window.
 */
#include "postvane/lists/ListEditRules.h"

#include <gtest/gtest.h>

using namespace lists;

TEST(ListEditRules, numberColumnsTakeTheNumberTheTextBeginsWith)
{
    // Whitespace anywhere is dropped (" 1 2 " gives 12, "\t8\n9" gives 89). Reading stops at the
    // first other character ("1,5" gives 1, "1.2.3" gives 1.2). An exponent without digits is
    // ignored ("7e" gives 7). &H and &O read hex and octal ("&H1F" gives 31), while "&9" gives 0.
    constexpr std::pair<const char*, double> cases[] = {
        {"12abc", 12},
        {"1,5", 1},
        {"", 0},
        {"abc", 0},
        {" 1 2 ", 12},
        {"-3.25x", -3.25},
        {"1E3", 1000},
        {"2.5e-1", 0.25},
        {"7e", 7},
        {"&H1F", 31},
        {"&O17", 15},
        {"&9", 0},
        {".5", 0.5},
        {"+4", 4},
        {"\t8\n9", 89},
        {"1.2.3", 1.2},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(cellNumber(QString::fromLatin1(text)), value);
        // A numeric column accepts any text and stores the number it begins with.
        const CellCheck check = checkCellValue(QStringLiteral("Numeric2"), QString::fromLatin1(text));
        EXPECT_TRUE(check.accepted);
        EXPECT_DOUBLE_EQ(check.value.toDouble(), value);
    }
    // A Null value in a Currency cell is stored as 0.
    EXPECT_DOUBLE_EQ(checkCellValue(QStringLiteral("Currency"), QVariant()).value.toDouble(), 0);
}

TEST(ListEditRules, addressesDatesAndTextAreCheckedByColumn)
{
    struct Case
    {
        const char* field;
        const char* typed;
        bool accepted;
        const char* stored; // nullptr: Null
    };
    // Addresses are refused when they lack an @, have two, contain a space, have no dot after the
    // @, or are empty. Dates are accepted as ISO or month-first, with an optional time and AM/PM,
    // and are stored as yyyy-MM-dd HH:mm:ss; blank dates are stored as Null. Other columns keep
    // the text exactly as typed.
    constexpr Case cases[] = {
        {"EmailAddress", "ann@example.org", true, "ann@example.org"},
        {"EmailAddress", "annexample.org", false, ""},
        {"EmailAddress", "ann@@example.org", false, ""},
        {"EmailAddress", "ann @example.org", false, ""},
        {"EmailAddress", "ann@exampleorg", false, ""},
        {"EmailAddress", "", false, ""},
        {"BounceDate", "2026-03-04", true, "2026-03-04 00:00:00"},
        {"BounceDate", "2026-03-04 05:06:07", true, "2026-03-04 05:06:07"},
        {"LastEmailDate", "3/4/2026", true, "2026-03-04 00:00:00"},
        {"AddedDate", "12/13/2026 6:46:07 AM", true, "2026-12-13 06:46:07"},
        {"UnsubscribeDate", "", true, nullptr},
        {"UnsubscribeDate", "  ", true, nullptr},
        {"BounceDate", "yesterday", false, ""},
        {"BounceDate", "2026-13-45", false, ""},
        {"FirstName", "  any text ", true, "  any text "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        const CellCheck check = checkCellValue(QString::fromLatin1(c.field), QString::fromLatin1(c.typed));
        EXPECT_EQ(check.accepted, c.accepted);
        if (!c.accepted) {
            EXPECT_FALSE(check.message.isEmpty());
            continue;
        }
        if (c.stored)
            EXPECT_EQ(check.value.toString(), QString::fromLatin1(c.stored));
        else
            EXPECT_TRUE(check.value.isNull());
    }
    EXPECT_EQ(checkCellValue(QStringLiteral("EmailAddress"), QStringLiteral("x")).message,
              QStringLiteral("The email address you entered seems to be in an invalid format"));
    // Day first under a day-first date order.
    EXPECT_EQ(checkCellValue(QStringLiteral("BounceDate"), QStringLiteral("3/4/2026"), true).value.toString(),
              QStringLiteral("2026-04-03 00:00:00"));
}

TEST(ListEditRules, recordNeedsAnAddressAndDeletionAsksByCount)
{
    EXPECT_TRUE(recordHasAddress(QStringLiteral("a@b.cd")));
    EXPECT_FALSE(recordHasAddress(QStringLiteral("   ")));
    EXPECT_FALSE(recordHasAddress(QVariant()));
    // One record gets the record question; any larger count gets the group question.
    EXPECT_EQ(deleteQuestion(1), QStringLiteral("Are you sure you want to delete this record?"));
    EXPECT_EQ(deleteQuestion(3), QStringLiteral("Are you sure you want to delete this group?"));
    EXPECT_EQ(listWindowFields().size(), 28);
    // firstCustomColumn is a 1-based position, so index firstCustomColumn - 1 names the first
    // custom field.
    EXPECT_EQ(listWindowFields().at(firstCustomColumn - 1), QStringLiteral("Numeric1"));
    EXPECT_EQ(listWindowFields().at(22), QStringLiteral("Text3"));
}
