/*
 * Tests the functions that keep a campaign's HTML message as a file under data/content.
 * BodyStartTag and ComposeContent build the page from a PageProperties value and the body markup,
 * and ContentFileBytes turns text into the bytes written to disk. ReadContentText turns bytes back
 * into text, and ReadPageProperties recovers the properties from a document. The fixture tests
 * check that SaveHtmlMessage writes the file and clears the legacy column, and that a failed write
 * leaves both the file and the row as they were.
 */
#include "EditorFixture.h"
#include "LockedFolder.h"
#include "postvane/editor/ContentFile.h"

#include <QFile>

using namespace editor;

namespace {

// A file that cannot be opened reads as a marker text, so it never equals expected contents.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Both the open and a full-length write must succeed, so a short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The tag gets one blank after BODY for each set field, then the attributes separated by single
// spaces in a fixed order: bgcolor, style, background, link, alink, vlink. No fields gives the
// bare tag, one field gives one blank, two fields give two blanks, and all six give six. A blank
// colour still counts as set. Values go in as written, so a quote inside vlink is not escaped.
TEST(ContentFile, BodyStartTagKeepsTheOldBlanks)
{
    struct Case
    {
        PageProperties page;
        const char* tag;
    };
    // clang-format off
    const Case cases[] = {
        {{}, "<BODY>"},
        {{.noRepeat = true}, "<BODY style=\"background-repeat: no-repeat\">"},
        {{.backgroundColor = "#FFFFFF"}, "<BODY bgcolor=\"#FFFFFF\">"},
        {{.backgroundColor = "#FFFFFF", .link = "#0000FF"}, "<BODY  bgcolor=\"#FFFFFF\" link=\"#0000FF\">"},
        {{.background = "bg.gif", .noRepeat = true}, "<BODY  style=\"background-repeat: no-repeat\" background=\"bg.gif\">"},
        {{.backgroundColor = " "}, "<BODY bgcolor=\" \">"},
        {{.alink = "#FF0000", .vlink = "a\"b"}, "<BODY  alink=\"#FF0000\" vlink=\"a\"b\">"},
        {{.backgroundColor = "1", .background = "3", .noRepeat = true, .link = "4", .alink = "5", .vlink = "6"}, "<BODY      bgcolor=\"1\" style=\"background-repeat: no-repeat\" background=\"3\" link=\"4\" alink=\"5\" " "vlink=\"6\">"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(BodyStartTag(c.page).toStdString(), c.tag);
}

// ComposeContent trims the head and puts it between HEAD tags. The body markup follows the BODY
// start tag on its own line, with one leading line break dropped, and </BODY> follows the markup
// directly. ContentFileBytes then ends every line, whether LF, CR or CR LF, with CR LF. It adds
// one CR LF at the end even when the text already ends with one, and it encodes as UTF-8, so empty
// text becomes a single CR LF.
TEST(ContentFile, ComposedAndRawBytes)
{
    struct Case
    {
        const char* name;
        QString text;
        QByteArray bytes;
    };
    // The head has blanks on both sides to show that they are trimmed in the composed text.
    const PageProperties titled{.head = "  <title>Hi</title> ", .backgroundColor = "#FFFFFF"};
    // clang-format off
    const Case cases[] = {
        {"composed, five lines", ComposeContent(titled, "<p>One</p>"), "<HEAD>\r\n<title>Hi</title>\r\n</HEAD>\r\n<BODY bgcolor=\"#FFFFFF\">\r\n<p>One</p></BODY>\r\n"},
        {"composed, markup ending in a line break", ComposeContent({}, "<p>x</p>\n"), "<HEAD>\r\n\r\n</HEAD>\r\n<BODY>\r\n<p>x</p>\r\n</BODY>\r\n"},
        {"composed, markup that starts on its own line", ComposeContent({}, "\n<p>x</p>\n"), "<HEAD>\r\n\r\n</HEAD>\r\n<BODY>\r\n<p>x</p>\r\n</BODY>\r\n"},
        {"composed, head lines made CR LF", ComposeContent({.head = "<style>\np{}\n</style>"}, ""), "<HEAD>\r\n<style>\r\np{}\r\n</style>\r\n</HEAD>\r\n<BODY>\r\n</BODY>\r\n"},
        {"raw gains one CR LF", "<html>\r\n<b>x</b>\r\n</html>\r\n", "<html>\r\n<b>x</b>\r\n</html>\r\n\r\n"},
        {"raw with LF and CR line ends", "a\nb\rc", "a\r\nb\r\nc\r\n"},
        {"empty raw", "", "\r\n"},
        {"non-ASCII as UTF-8", QString::fromUtf8("Grüße €"), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\r\n"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(ContentFileBytes(c.text), c.bytes) << c.name;
}

// Every line end becomes CR LF, and one CR LF is added at the end unless the input is empty. An
// empty file, unlike in ContentFileBytes, stays empty. With a byte-order mark, the bytes are read
// as UTF-8 and the mark is dropped. Without a mark, the bytes E9 and 80 come back as é and € as in
// Windows-1252.
TEST(ContentFile, ReadingRules)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {"CR LF file reads back as written", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"no final line break gains one", "a\r\nb", "a\r\nb\r\n"},
        {"empty file", "", ""},
        {"CR and LF line ends", "a\rb\nc", "a\r\nb\r\nc\r\n"},
        {"empty lines kept", "\r\n\r\nx\r\n", "\r\n\r\nx\r\n"},
        {"UTF-8 with byte-order mark", "\xef\xbb\xbf<p>\xc3\xa9</p>", QString::fromUtf8("<p>é</p>\r\n")},
        {"Windows-1252", "<p>\xe9 \x80</p>", QString::fromUtf8("<p>é €</p>\r\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadContentText(c.bytes), c.text) << c.name;
}

// ReadPageProperties splits a document into the fields ComposeContent writes: the trimmed inner
// head, the six BODY colour and background attributes, the DOCTYPE, the html start and end tags,
// and comments around them. Values are read only from the body start tag, never from later tags or
// from inside another attribute. Other body attributes are kept whole in bodyAttributes. A style
// keeps its text in bodyStyle, except for the exact declaration background-repeat: no-repeat. Text
// that is not a comment after the head or after </body> is not kept as a note.
TEST(ContentFile, PagePropertiesReadBack)
{
    struct Case
    {
        const char* name;
        QString document;
        PageProperties page;
    };
    // clang-format off
    const Case cases[] = {
        {"no head, no attributes", "<p>x</p>", {}},
        {"bare BODY tag yields nothing", "<HEAD><title>t</title></HEAD><BODY><p>x</p></BODY>", {.head = "<title>t</title>"}},
        {"text in the head", "<HEAD>h</HEAD>\r\n<body link=\"#111111\">", {.head = "h", .link = "#111111"}},
        {"small head tags, line breaks trimmed", "<html><head>\r\n  <title>A</title>\r\n</head><body>", {.head = "<title>A</title>", .htmlStartTag = "<html>"}},
        {"head start tag with attributes", "<head lang=\"en\"><title>A</title></head>", {.head = "<title>A</title>"}},
        {"link and alink apart", "<body link=\"#0000FF\" alink=\"#FF0000\">", {.link = "#0000FF", .alink = "#FF0000"}},
        {"unquoted colour is the colour", "<body bgcolor=#fff><a href=\"u\">", {.backgroundColor = "#fff"}},
        {"no-repeat only exactly", "<body style=\"background-repeat:no-repeat\">", {.bodyStyle = "background-repeat:no-repeat"}},
        {"all six", "<BODY      bgcolor=\"#AABBCC\" style=\"background-repeat: no-repeat\" background=\"b.gif\" link=\"1\" " "alink=\"2\" vlink=\"3\">", {.backgroundColor = "#AABBCC", .background = "b.gif", .noRepeat = true, .link = "1", .alink = "2", .vlink = "3"}},
        // Attributes are attributes: nothing is read out of another attribute's value or another tag.
        {"style with background-color and bgcolor", "<body style=\"margin:0; background-color:#F4F4F7\" bgcolor=\"#F4F4F7\">", {.backgroundColor = "#F4F4F7", .bodyStyle = "margin:0; background-color:#F4F4F7"}},
        {"class=body", "<body class=\"body\"><p class=\"x\" background=\"no.gif\">", {.bodyAttributes = {"class=\"body\""}}},
        {"role=presentation later in the page", "<body style=\"margin:0\"><table role=\"presentation\" link=\"no\">", {.bodyStyle = "margin:0"}},
        {"margin only", "<body marginwidth=\"0\" marginheight=0 leftmargin='0'>", {.bodyAttributes = {"marginwidth=\"0\"", "marginheight=0", "leftmargin='0'"}}},
        {"a real background", "<body background=\"bg.jpg\" style=\"background-repeat: no-repeat; margin:0\">", {.background = "bg.jpg", .noRepeat = true, .bodyStyle = "margin:0"}},
        {"bare html tags and the notes after the head kept", "<HTML>\r\n<head><title>A</title></head>\r\n<!-- Edit the text below. -->\r\n<!-- [if mso]>no<![endif] -->\r\n<body><p>x</p></body>\r\n</HTML>", {.head = "<title>A</title>", .htmlStartTag = "<HTML>", .htmlEndTag = "</HTML>", .afterHead = "<!-- Edit the text below. -->\r\n<!-- [if mso]>no<![endif] -->"}},
        {"text after the head is the body's", "<head></head>\r\n<!-- note -->\r\nHello<body><p>x</p></body>", {}},
        // Comments outside the body stay where they were written.
        {"a comment before the DOCTYPE", "<!-- Built by hand -->\r\n<!DOCTYPE html>\r\n<html><body><p>x</p></body></html>", {.doctype = "<!DOCTYPE html>", .htmlStartTag = "<html>", .htmlEndTag = "</html>", .beforeDoctype = "<!-- Built by hand -->"}},
        {"an XML declaration and a comment after the DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE html>\r\n<!-- a note -->\r\n<!-- [if mso]>x<![endif] -->\r\n<html><head><title>A</title></head><body>", {.head = "<title>A</title>", .doctype = "<!DOCTYPE html>", .htmlStartTag = "<html>", .beforeDoctype = "<?xml version=\"1.0\"?>", .beforeHtml = "<!-- a note -->\r\n<!-- [if mso]>x<![endif] -->"}},
        {"a comment after </body>", "<html><body><p>x</p></body>\r\n<!-- after the body -->\r\n</html>", {.htmlStartTag = "<html>", .htmlEndTag = "</html>", .afterBody = "<!-- after the body -->"}},
        {"a comment after </html>", "<html><body><p>x</p></body></html>\r\n<!-- after the html --><!-- and one more -->\r\n", {.htmlStartTag = "<html>", .htmlEndTag = "</html>", .afterHtml = "<!-- after the html --><!-- and one more -->"}},
        {"comments before a page without its html tag", "<!-- note --><head><title>A</title></head><body>", {.head = "<title>A</title>", .beforeHtml = "<!-- note -->"}},
        {"text after </body> is no note", "<html><body><p>x</p></body>\r\n<!-- a -->text</html>", {.htmlStartTag = "<html>", .htmlEndTag = "</html>"}},
        {"DOCTYPE and html attributes kept", "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n<html xmlns:v=\"urn:schemas-microsoft-com:vml\" lang=\"en\"><body>", {.doctype = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">", .htmlStartTag = "<html xmlns:v=\"urn:schemas-microsoft-com:vml\" lang=\"en\">"}},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(ReadPageProperties(c.document), c.page) << c.name;

    // A composed file gives back the fields it was written from.
    const PageProperties page{.head = "<title>T</title>\r\n<style>p{}</style>",
                              .backgroundColor = "#FFFFFF",
                              .background = "http://x.example/b.gif",
                              .noRepeat = true,
                              .link = "#0000FF",
                              .alink = "#FF0000",
                              .vlink = "#800080"};
    // A fully set page goes through composing, the byte form and reading back, and the parse must
    // return every field unchanged, which ties the writer and the reader together.
    const QString written = ReadContentText(ContentFileBytes(ComposeContent(page, "<p>x</p>")));
    EXPECT_EQ(ReadPageProperties(written), page);

    // The kept comments are written back in their places.
    const PageProperties noted{.head = "<title>T</title>",
                               .doctype = "<!DOCTYPE html>",
                               .htmlStartTag = "<html>",
                               .htmlEndTag = "</html>",
                               .afterHead = "<!-- 3 -->",
                               .beforeDoctype = "<!-- 1 -->",
                               .beforeHtml = "<!-- 2 -->",
                               .afterBody = "<!-- 4 -->",
                               .afterHtml = "<!-- 5 -->"};
    // Kept comments go on their own lines in order: beforeDoctype, the DOCTYPE, beforeHtml, the
    // html start tag, the head, afterHead, the body, afterBody, the html end tag, and afterHtml
    // last, with no line break after it.
    EXPECT_EQ(ComposeContent(noted, "<p>x</p>"),
              "<!-- 1 -->\r\n<!DOCTYPE html>\r\n<!-- 2 -->\r\n<html>\r\n<HEAD>\r\n<title>T</title>\r\n</HEAD>\r\n"
              "<!-- 3 -->\r\n<BODY>\r\n<p>x</p></BODY>\r\n<!-- 4 -->\r\n</html>\r\n<!-- 5 -->");
    // Parsing the composed text directly, without the byte step, also gives the same fields back.
    EXPECT_EQ(ReadPageProperties(ComposeContent(noted, "<p>x</p>")), noted);

    // So does one with kept markup, and a page read from a document writes that markup back.
    for (const Case& c : cases) {
        // Every table case is written and read again, so any field the reader can produce, such as
        // bodyAttributes, bodyStyle and the kept comments, must also be written by ComposeContent.
        const QString again = ReadContentText(ContentFileBytes(ComposeContent(c.page, "<p>x</p>")));
        EXPECT_EQ(ReadPageProperties(again), c.page) << c.name;
    }
}

// The file is data/content/<campaign ID>.html. While no file exists, LoadHtmlMessage reads the
// HTMLMessage column and reports that the text did not come from a file. After a save with true
// passed, the column is NULL, DisableWYSIWYG holds -1, and the load reads the file and reports the
// raw view.
TEST_F(EditorTest, SaveWritesFileThenRow)
{
    const QString path = ContentFilePath(state->dataPath(), campaign);
    EXPECT_EQ(path, home.file("data/content/") + QString::number(campaign) + ".html");
    masterSql("UPDATE tblCampaigns SET HTMLMessage = 'legacy', DisableWYSIWYG = 0 WHERE CampaignID = ?", {campaign});

    // Legacy column while there is no file.
    std::optional<HtmlMessage> loaded = LoadHtmlMessage(master(), campaign, path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text, "legacy");
    EXPECT_FALSE(loaded->fromFile);
    EXPECT_EQ(loaded->campaignName, "Spring");

    // A body over 64,000 characters is written and read whole.
    const QString big = "<p>" + QString(70000, u'x') + "</p>";
    QString error;
    ASSERT_TRUE(SaveHtmlMessage(master(), campaign, path, big, true, &error)) << error.toStdString();
    EXPECT_TRUE(campaignValue("HTMLMessage").isNull());
    EXPECT_EQ(campaignValue("DisableWYSIWYG").toLongLong(), -1);
    loaded = LoadHtmlMessage(master(), campaign, path);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->fromFile);
    EXPECT_TRUE(loaded->rawView);
    // The text read back ends with the one CR LF that the file format adds after the last line.
    EXPECT_EQ(loaded->text, big + "\r\n");
}

// Locking the content folder makes the file write fail. The error must be set, the old file bytes
// must remain, and the row's HTMLMessage and DisableWYSIWYG must keep their earlier values.
TEST_F(EditorTest, FailedSaveKeepsOldFileAndRow)
{
    const QString path = ContentFilePath(state->dataPath(), campaign);
    ASSERT_TRUE(writeBytes(path, "<p>old</p>\r\n"));
    masterSql("UPDATE tblCampaigns SET HTMLMessage = 'only copy', DisableWYSIWYG = 0 WHERE CampaignID = ?", {campaign});
    QString error;
    {
        // The guard unlocks the folder when the block ends, so the folder is writable again before
        // the file is read back.
        const LockedFolder locked(home.file("data/content"));
        // Where the folder cannot be locked, the save might succeed, so the test skips instead of
        // reporting a result.
        if (!locked.isLocked())
            GTEST_SKIP() << "cannot make the folder read-only here";
        EXPECT_FALSE(SaveHtmlMessage(master(), campaign, path, "<p>new</p>", true, &error));
    }
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fileBytes(path), "<p>old</p>\r\n");
    EXPECT_EQ(campaignValue("HTMLMessage").toString(), "only copy");
    EXPECT_EQ(campaignValue("DisableWYSIWYG").toLongLong(), 0);
}
