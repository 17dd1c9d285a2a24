/*
 * Table-driven tests of the text helpers. TextBetween, TrimLineBreaks and GetTagAttribute each run
 * over an array of constant cases, and each case is traced by its input so a failure names it. The
 * other tests cover colour conversion, the folder part of a path, defaults for Null, file
 * existence, decoding and line splitting, and reading a file as lines. The last test reads the
 * default template while the configuration table is built up step by step. All case inputs are
 * Latin-1 C strings turned into QString.
 */
#include "common/core/DefaultTemplate.h"
#include "common/core/Misc.h"
#include "common/core/TextFile.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

#include <QFile>

namespace {

// One TextBetween case: the text to search, the start and end markers, and the text expected
// between them.
struct BetweenCase
{
    const char* text;
    const char* start;
    const char* end;
    const char* result;
};

// Markers match without letter case, so <head> finds <HEAD>. Blanks around the result are trimmed.
// A missing start, or no end after the start, gives empty text. When the end marker equals the
// start marker, it is found after the start.
constexpr BetweenCase betweenCases[] = {
    {"<html><HEAD> <title>x</title> </head><body>", "<head>", "</HEAD>", "<title>x</title>"},
    {"a \"  quoted  \" b", "\"", "\"", "quoted"},
    {"no start here", "<x>", "</x>", ""},
    {"end </x> before <x> start", "<x>", "</x>", ""},
    {"Header\r\nSubject: Unsubscribe-000042MQAA\r\nTo: x", "\r\nSubject:", "\r", "Unsubscribe-000042MQAA"},
    {"\"\"", "\"", "\"", ""},
};

// One TrimLineBreaks case: the input and the expected output.
struct TrimCase
{
    const char* text;
    const char* result;
};

// Line breaks are stripped from both ends first, then blanks. In " \r\nabc" the leading blank
// hides the line break behind it, so only the blank goes. In "\n  a\r\nb  \r" both ends lose their
// breaks and then their blanks, and the inner CRLF stays.
constexpr TrimCase trimCases[] = {
    {"\r\n\r\nabc\r\n", "abc"},
    {"\r\n\n\r", ""},
    {" \r\nabc", "\r\nabc"}, // only the blank goes
    {"\n  a\r\nb  \r", "a\r\nb"},
    {"", ""},
};

// One GetTagAttribute case: the page, the tag name, the attribute name and the expected value.
struct TagCase
{
    const char* html;
    const char* tag;
    const char* attribute;
    const char* result;
};

// Tag and attribute names match without letter case, and the attribute name may be a prefix of a
// longer name. The value is taken from the next two double quotes after the attribute, even when
// they belong to a later tag. Empty text results when the attribute appears only after the tag
// closes, when a line break follows the tag name, or when the tag never closes.
constexpr TagCase tagCases[] = {
    {"<html><BODY bgcolor=\"#FFFFFF\" link=\"#0000FF\">", "body", "bgcolor", "#FFFFFF"},
    {"<body bgcolor=\"#FFFFFF\" link=\"#0000FF\">", "BODY", "LINK", "#0000FF"},
    {"<body backgroundcolor=\"red\">", "body", "background", "red"}, // prefix match
    {"<body>", "body", "bgcolor", ""},
    {"<body\nbgcolor=\"#FFFFFF\">", "body", "bgcolor", ""},
    {"<body bgcolor=white><p class=\"x\">", "body", "bgcolor", "x"}, // next two quotes of the page
    {"<body text=\"1\"><p bgcolor=\"2\">", "body", "bgcolor", ""}, // beyond the tag's end
    {"<body bgcolor=\"#FFF\"", "body", "bgcolor", ""}, // no end of tag
};

} // namespace

TEST(TextRoutines, textBetween)
{
    for (const BetweenCase& c : betweenCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextBetween(QString::fromLatin1(c.text), QString::fromLatin1(c.start), QString::fromLatin1(c.end)),
                  QLatin1String(c.result));
    }
}

TEST(TextRoutines, trimLineBreaks)
{
    for (const TrimCase& c : trimCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TrimLineBreaks(QString::fromLatin1(c.text)), QLatin1String(c.result));
    }
}

TEST(TextRoutines, tagAttribute)
{
    for (const TagCase& c : tagCases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(
            GetTagAttribute(QString::fromLatin1(c.html), QString::fromLatin1(c.tag), QString::fromLatin1(c.attribute)),
            QLatin1String(c.result));
    }
}

TEST(TextRoutines, colorToHtmlSwapsRedAndBlue)
{
    EXPECT_EQ(ColorToHtml(0).value_or(QString()), QStringLiteral("#000000"));
    EXPECT_EQ(ColorToHtml(255).value_or(QString()), QStringLiteral("#FF0000"));
    EXPECT_EQ(ColorToHtml(0xFF0000).value_or(QString()), QStringLiteral("#0000FF"));
    // Red is read from the lowest byte and blue from the third byte. So 0x123456 becomes #563412:
    // red 56, green 34, blue 12.
    EXPECT_EQ(ColorToHtml(0x123456).value_or(QString()), QStringLiteral("#563412"));
    EXPECT_FALSE(ColorToHtml(0x80000005).has_value());
    // These two values, both with the top bit set in 32 bits, give no colour at all.
    EXPECT_FALSE(ColorToHtml(-1).has_value());
}

TEST(TextRoutines, folderPart)
{
    // The folder part keeps its trailing separator and accepts either slash or backslash. A bare
    // file name has an empty folder part.
    EXPECT_EQ(GetFolderPart(QStringLiteral("file.txt")), QString());
    EXPECT_EQ(GetFolderPart(QStringLiteral("/home/u/file.txt")), QStringLiteral("/home/u/"));
    EXPECT_EQ(GetFolderPart(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(GetFolderPart(QStringLiteral("C:\\dir\\f.htm")), QStringLiteral("C:\\dir\\"));
}

TEST(TextRoutines, nullReaders)
{
    // NullTo returns the default for Null, and otherwise the value converted to the type of the
    // default. NullToEmpty turns Null into empty text and a number into its text.
    EXPECT_EQ(NullTo(QVariant(), QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_EQ(NullTo(QVariant(QStringLiteral("x")), QString()), QStringLiteral("x"));
    EXPECT_EQ(NullTo(QVariant(qint64(5)), 0), 5);
    EXPECT_EQ(NullTo(QVariant(QStringLiteral("abc")), 7), 7); // no number: the default
    EXPECT_EQ(NullTo(QVariant(), "dflt"), QStringLiteral("dflt"));
    EXPECT_EQ(NullToEmpty(QVariant()), QString());
    EXPECT_EQ(NullToEmpty(QVariant(12)), QStringLiteral("12"));
}

TEST_F(HomeTest, fileExistsForFilesAndFolders)
{
    // FileExists is true for a folder as well as for a file, and false for a path that was never
    // made.
    EXPECT_TRUE(FileExists(home.path()));
    EXPECT_FALSE(FileExists(home.file(QStringLiteral("missing"))));
    QFile file(home.file(QStringLiteral("f")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(FileExists(file.fileName()));
}

TEST(TextFiles, decodesUtf8OrWindows1252)
{
    // Judged by the test name, each input is decoded as either UTF-8 or Windows-1252. The expected
    // text is written as UTF-8 bytes in both cases.
    EXPECT_EQ(DecodeText(QByteArray("\xEF\xBB\xBFJ\xC3\xA9r\xC3\xB4me")), QString::fromUtf8("J\xC3\xA9r\xC3\xB4me"));
    EXPECT_EQ(DecodeText(QByteArray("J\xE9r\xF4me \x80 \x93x\x94")),
              QString::fromUtf8("J\xC3\xA9r\xC3\xB4me \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"));
    // Plain ASCII comes out unchanged.
    EXPECT_EQ(DecodeText(QByteArray("plain")), QStringLiteral("plain"));
}

TEST(TextFiles, splitsAtEveryKindOfLineEnd)
{
    // CRLF, CR and LF each end one line. An empty line between two line ends is kept, but a final
    // line end adds no empty last line, and empty text gives no lines.
    EXPECT_EQ(SplitLines(QStringLiteral("a\r\nb\rc\nd")), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines(QStringLiteral("a\r\n\r\nb\r\n")), QStringList({"a", "", "b"}));
    EXPECT_EQ(SplitLines(QString()), QStringList());
}

TEST_F(HomeTest, readTextLinesReportsAMissingFile)
{
    QString error;
    // A missing file gives no value and fills the error message.
    EXPECT_FALSE(ReadTextLines(home.file(QStringLiteral("none.txt")), &error).has_value());
    EXPECT_FALSE(error.isEmpty());
    QFile file(home.file(QStringLiteral("t.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is written with three kinds of line end and one byte outside ASCII. ReadTextLines
    // must split at each line end and decode that byte to the character expected.
    file.write("one\r\ntw\xF6\rthree\n");
    file.close();
    const auto lines = ReadTextLines(file.fileName());
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, QStringList({"one", QString::fromUtf8("tw\xC3\xB6"), "three"}));
}

TEST_F(HomeTest, defaultTemplateReadsTheConfigurationRow)
{
    db::Connection master;
    ASSERT_TRUE(master.open(home.file(QStringLiteral("velmoran.sto")), nullptr, db::Connection::OpenMode::Create));
    QString error;
    // GetDefaultTemplate gives no value both while the table is missing and while it has no row.
    EXPECT_FALSE(GetDefaultTemplate(master, &error).has_value()); // no table
    ASSERT_TRUE(master.exec(QStringLiteral("create table tblConfiguration (DefaultTemplate TEXT(200))")));
    EXPECT_FALSE(GetDefaultTemplate(master, &error).has_value()); // no row
    ASSERT_TRUE(master.exec(QStringLiteral("insert into tblConfiguration values (NULL)")));
    // A Null DefaultTemplate counts as success and gives empty text; a failure would have produced
    // the fallback "x".
    EXPECT_EQ(GetDefaultTemplate(master).value_or(QStringLiteral("x")), QString());
    ASSERT_TRUE(db::execute(master, QStringLiteral("update tblConfiguration set DefaultTemplate = ?"), {"blue.htm"}));
    EXPECT_EQ(GetDefaultTemplate(master).value_or(QString()), QStringLiteral("blue.htm"));
}
