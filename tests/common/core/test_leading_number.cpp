/*
 * Tests core::readLeadingNumber, which reads the number at the start of a text under a
 * LeadingNumberOptions and returns its value and an overflow flag. The first table gives each
 * text's value under four option sets side by side, so a change to one reading shows up against
 * the others. The second test covers a port reading with the exponent turned off. Together they
 * pin down blanks inside numbers, signs, decimal points, exponent letters (E and D), &H and &O
 * prefixes, rounding, and values beyond the double range.
 */
#include "common/core/LeadingNumber.h"

#include <cmath>
#include <gtest/gtest.h>
#include <utility>

namespace {

using Options = core::LeadingNumberOptions;

// The four readings in use: settings and server ports, the import's fields, the list grid's
// number cells, and the schedule's repeat box.
const Options plain;
// Skips blanks anywhere and reads &H hex and &O octal. A bare "&17" stays 0.
const Options importField{Options::Blanks::Anywhere, Options::Prefix::HexOctal};
// Like importField, but a bare & also starts an octal number, so "&17" is 15.
const Options listCell{Options::Blanks::Anywhere, Options::Prefix::HexOctalOrOctal};
// Only leading blanks and no prefix. Judging by the table it also has no exponent and rounds
// halves to even: 2.5 gives 2, -3.5 gives -4, and 1.5E3 stops at "1.5" and gives 2.
const Options repeatBox{Options::Blanks::Leading, Options::Prefix::None, false, true};

} // namespace

TEST(LeadingNumber, eachReadingOfEachText)
{
    struct Case
    {
        const char* text;
        // The expected value of text under each of the four option sets, in the order of the
        // declarations above.
        double plain, importField, listCell, repeatBox;
    };
    // clang-format off
    const Case cases[] = {
        {"",             0,        0,        0,        0},
        {"42",          42,       42,       42,       42},
        {"  -3.5",    -3.5,     -3.5,     -3.5,       -4},
        {"2.5",        2.5,      2.5,      2.5,        2},
        {"1 2 3",      123,      123,      123,        1},
        {"\r\n7",        7,        7,        7,        7},
        {"\v7",          0,        0,        0,        7},
        {"1.5E3",     1500,     1500,     1500,        2},
        {"1D2",        100,      100,      100,        1},
        {"1e",           1,        1,        1,        1},
        {".5",         0.5,      0.5,      0.5,        0},
        {"1.",           1,        1,        1,        1},
        {"+.",           0,        0,        0,        0},
        {"12abc",       12,       12,       12,       12},
        {"abc",          0,        0,        0,        0},
        {"&H1F",         0,       31,       31,        0},
        {"& h 1f",       0,       31,       31,        0},
        {"&O17",         0,       15,       15,        0},
        {"&17",          0,        0,       15,        0},
        {"&",            0,        0,        0,        0},
        {"&HFFg",        0,      255,      255,        0},
        {"&O8",          0,        0,        0,        0},
        {"x&H10",        0,        0,        0,        0},
        {"3000000000", 3e9,      3e9,      3e9,        0},
        {"-1E400", -HUGE_VAL, -HUGE_VAL, -HUGE_VAL,   -1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        // "\v7" shows that a vertical tab is skipped only as a leading blank: it reads 7 under
        // repeatBox and 0 under the others.
        EXPECT_EQ(core::readLeadingNumber(text, plain).value, c.plain);
        EXPECT_EQ(core::readLeadingNumber(text, importField).value, c.importField);
        EXPECT_EQ(core::readLeadingNumber(text, listCell).value, c.listCell);
        EXPECT_EQ(core::readLeadingNumber(text, repeatBox).value, c.repeatBox);
    }
    // 1E400 lies beyond the double range, so overflow is set and the value is infinite (-HUGE_VAL
    // for "-1E400"); 1E300 still fits.
    EXPECT_TRUE(core::readLeadingNumber(QStringLiteral("1E400")).overflow);
    EXPECT_FALSE(core::readLeadingNumber(QStringLiteral("1E300")).overflow);
}

// The server setting's port: blanks skipped anywhere, no prefix, no exponent, not rounded.
TEST(LeadingNumber, portReadingOfEachText)
{
    Options port;
    // With the exponent off, "25e2" stops at "e" and gives 25, and "1D2" gives 1.
    port.exponent = false;
    // clang-format off
    const std::pair<const char*, double> cases[] = {
        {"587",     587},
        {" 2 5",     25},
        {"2\t5",     25},
        {"25e2",     25},
        {"1D2",       1},
        {"-3.5",   -3.5},
        {"+.5",     0.5},
        {"1.",        1},
        {"1.2.3",   1.2},
        {"- 5",      -5},
        {"5-3",       5},
        {"++5",       0},
        {"&H1F",      0},
    };
    // clang-format on
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        // A single sign may be followed by blanks, so "- 5" is -5. A second sign ("++5") gives 0,
        // and reading stops at a second point ("1.2.3" is 1.2) or at a minus after digits ("5-3"
        // is 5).
        EXPECT_EQ(core::readLeadingNumber(QString::fromLatin1(text), port).value, value);
    }
}
