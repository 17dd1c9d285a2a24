/*
 * Tests namesInText and namesInLines, which shorten a list of names for a message. The text form
 * quotes each name and joins them with commas and a final "and". The lines form joins them with
 * CRLF. Past namesNamed names, both forms end with "and N more". The second test checks that the
 * length stays bounded by namesNamed and nameShownLength however many or however long the names
 * are.
 */
#include "common/core/NameList.h"

#include <gtest/gtest.h>

namespace {

// Builds count names numbered from 1, for example "Campaign 1" to "Campaign 10".
QStringList numbered(int count, const QString& stem = QStringLiteral("Campaign "))
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << stem + QString::number(i);
    return names;
}

} // namespace

TEST(NameList, aFewNamesStandWholeAndTheRestAreCounted)
{
    const struct
    {
        QStringList names;
        const char* text;
        const char* lines;
    } cases[] = {
        {{}, "", ""},
        {{"Spring"}, "\"Spring\"", "Spring"},
        {{"Spring", "Summer"}, "\"Spring\" and \"Summer\"", "Spring\r\nSummer"},
        {numbered(10),
         "\"Campaign 1\", \"Campaign 2\", \"Campaign 3\", \"Campaign 4\", \"Campaign 5\", \"Campaign 6\", "
         "\"Campaign 7\", \"Campaign 8\", \"Campaign 9\" and \"Campaign 10\"",
         nullptr},
        {numbered(11),
         "\"Campaign 1\", \"Campaign 2\", \"Campaign 3\", \"Campaign 4\", \"Campaign 5\", \"Campaign 6\", "
         "\"Campaign 7\", \"Campaign 8\", \"Campaign 9\", \"Campaign 10\" and 1 more",
         nullptr},
    };
    // With 11 names the first ten stand whole and the eleventh becomes "and 1 more".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(namesInText(c.names), QString::fromUtf8(c.text));
        // The lines form is checked only in the short cases, where it is given.
        if (c.lines) {
            EXPECT_EQ(namesInLines(c.names), QString::fromUtf8(c.lines));
        }
    }
}

// However many names and however long, the text stays about as long as a few names: 80 campaigns
// with long names, one name far longer than a line, a thousand short ones.
TEST(NameList, theTextStaysShortWhateverTheNames)
{
    const QString longName = QStringLiteral("Spring sale reminder number 7 for the northern region");
    const QStringList lists[] = {
        numbered(80, longName + QLatin1Char(' ')),
        {QString(5000, QLatin1Char('x'))},
        numbered(1000),
    };
    for (const QStringList& names : lists) {
        SCOPED_TRACE(names.size());
        const QString text = namesInText(names);
        const QString lines = namesInLines(names);
        // Each shown name counts at most nameShownLength plus 4 for quotes and separator, and 20
        // more covers the "and N more" tail.
        EXPECT_LE(text.size(), namesNamed * (nameShownLength + 4) + 20);
        EXPECT_LE(lines.count(QLatin1Char('\n')), namesNamed);
        if (names.size() > namesNamed) {
            const QString more = QStringLiteral("and %1 more").arg(names.size() - namesNamed);
            EXPECT_TRUE(text.endsWith(more)) << text.toStdString();
            EXPECT_TRUE(lines.endsWith(more)) << lines.toStdString();
        }
        // Even a 5000-character name keeps its first 20 characters in the text.
        EXPECT_TRUE(text.contains(names.first().left(20)));
    }
}
