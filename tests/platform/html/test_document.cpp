#include "platform/html/CssUrls.h"
#include "platform/html/Document.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/Nesting.h"
#include "platform/html/PictureReferences.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <gtest/gtest.h>
#include <gumbo.h>
#include <vector>

namespace {

TEST(HtmlDocument, attributesAreReadWhereTheyStand)
{
    // "background" inside a style value, a later role=, unquoted and single-quoted values, a
    // character outside the BMP before them: each attribute is its own, with its place.
    const QString text = QStringLiteral("<!DOCTYPE html><html xmlns:v=\"urn:v\"><body \U0001F600 "
                                        "style=\"margin:0; background-color:#F4F4F7\" class=body "
                                        "bgcolor='#F4F4F7'><table role=\"presentation\"><tr><td>x</td></tr>"
                                        "</table></body></html>");
    const html::Document document(text);
    EXPECT_TRUE(document.doctype().present);
    EXPECT_EQ(document.doctype().text(), QStringLiteral("<!DOCTYPE html>"));
    const html::Element* body = document.first(u"body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->attribute(u"background"), nullptr);
    ASSERT_NE(body->attribute(u"class"), nullptr);
    EXPECT_EQ(body->attribute(u"class")->rawValue.of(text), QStringLiteral("body"));
    EXPECT_EQ(body->attribute(u"bgcolor")->rawValue.of(text), QStringLiteral("#F4F4F7"));
    EXPECT_EQ(body->attribute(u"style")->whole.of(text),
              QStringLiteral("style=\"margin:0; background-color:#F4F4F7\""));
    EXPECT_EQ(document.first(u"html")->attribute(u"xmlns:v")->value, QStringLiteral("urn:v"));
    // Written tags only: the parser's implied <tbody> and <head> are not there.
    EXPECT_EQ(document.first(u"tbody"), nullptr);
    EXPECT_EQ(document.first(u"head"), nullptr);
    EXPECT_EQ(document.first(u"table")->startTag.of(text), QStringLiteral("<table role=\"presentation\">"));
}

// A page nested as deep as the reader takes is read whole, without a call a level; its one
// picture is found where it stands.
TEST(HtmlDocument, deepNestingIsReadWithoutRecursion)
{
    constexpr qsizetype depth = html::Document::maxNesting;
    const QString picture = QStringLiteral("<img src=\"images/deep.png\">");
    const QString text = QStringLiteral("<span>").repeated(depth) + picture + QStringLiteral("</span>").repeated(depth);
    const html::Document document(text);
    EXPECT_FALSE(document.tooDeep());
    EXPECT_EQ(document.elements().size(), depth + 1);
    const QList<html::PictureReference> references = html::pictureReferences(document);
    ASSERT_EQ(references.size(), 1);
    EXPECT_EQ(references[0].address, QStringLiteral("images/deep.png"));
    EXPECT_EQ(references[0].place.start, text.indexOf(QStringLiteral("images/deep.png")));
}

// Depth is counted as the parser builds the tree: elements it closes itself do not add up, while
// markup it keeps open does, however the end tags try to look otherwise. A page deeper than the
// bound is refused before it is parsed (400,000 levels would take the parser hours), and so is
// svg or math the parser would take for table or page markup, which ends it on an assertion.
TEST(HtmlDocument, pagesTheParserCannotReadAreRefused)
{
    using html::Refusal;
    const qsizetype over = html::Document::maxNesting + 1;
    const QString abort = QStringLiteral("<table><svg><td><foreignObject><select></table>");
    const struct
    {
        const char* name;
        QString text;
        Refusal refusal;
    } cases[] = {
        {"400,000 nested elements", QStringLiteral("<div>").repeated(400000) + "x", Refusal::TooDeep},
        {"one level over the bound", QStringLiteral("<div>").repeated(over), Refusal::TooDeep},
        {"nested tables", QStringLiteral("<table><tr><td>").repeated(over), Refusal::TooDeep},
        {"self-closing HTML elements nest", QStringLiteral("<div/>").repeated(over), Refusal::TooDeep},
        {"an end tag outside the cell's scope",
         QStringLiteral("<div><table><td></div>").repeated(over),
         Refusal::TooDeep},
        {"a table in a table's own markup closes it",
         QStringLiteral("<div><table></div>").repeated(over),
         Refusal::None},
        {"a formatting end tag around a block", QStringLiteral("<b><div></b>").repeated(over), Refusal::TooDeep},
        {"inside a conditional comment",
         "<!--[if mso]>" + QStringLiteral("<v:group>").repeated(over) + "<![endif]--><p>x</p>",
         Refusal::TooDeep},
        {"paragraphs, list items and cells left open",
         QStringLiteral("<p>a").repeated(over) + "<ul>" + QStringLiteral("<li>b").repeated(over) + "</ul><table>" +
             QStringLiteral("<tr><td>c<td>d").repeated(over) + "</table>",
         Refusal::None},
        {"siblings closed by their end tags",
         QStringLiteral("<div><span>x</span></div>").repeated(over * 4),
         Refusal::None},
        {"links left open", QStringLiteral("<a href=\"#\">x").repeated(over), Refusal::None},
        {"markup inside a script and a comment",
         "<script>" + QStringLiteral("<div>").repeated(over) + "</script><!-- " +
             QStringLiteral("<div>").repeated(over) + " -->",
         Refusal::None},
        {"self-closing elements in svg", "<svg>" + QStringLiteral("<path/>").repeated(over) + "</svg>", Refusal::None},
        // Misnested formatting: the parser moves the block out and closes the formatting element.
        {"a font around a paragraph's start",
         "<html><body><p>Hi {FirstName}</p>" + QStringLiteral("<font face=\"Arial\"><p>para</font></p>").repeated(5000),
         Refusal::None},
        {"strong around a paragraph's start",
         QStringLiteral("<strong><p>a</strong>b</p>").repeated(5000),
         Refusal::None},
        {"i around a heading's start", QStringLiteral("<i><h2>a</i></h2>").repeated(5000), Refusal::None},
        {"a form closed inside its block", QStringLiteral("<form><div>x</form></div>").repeated(5000), Refusal::None},
        {"forms inside a form are dropped", QStringLiteral("<form><div>").repeated(4000), Refusal::None},
        {"svg in a table's own markup", abort, Refusal::UnsafeForeign},
        {"math in a caption", QStringLiteral("<table><caption><math><th><mi><select></table>"), Refusal::UnsafeForeign},
        {"svg after a block the table puts before it",
         QStringLiteral("<table><div><svg><td><desc><template></template></table>"),
         Refusal::UnsafeForeign},
        {"svg in a table in a conditional comment",
         "<!--[if mso]>" + abort + "<![endif]--><p>x</p>",
         Refusal::UnsafeForeign},
        {"a select in svg in a cell",
         QStringLiteral("<table><tr><td><svg><select><foreignObject><select></table>"),
         Refusal::UnsafeForeign},
        {"an html element in svg",
         QStringLiteral("<template><svg><html><desc><template></template></body>"),
         Refusal::UnsafeForeign},
        {"svg in a cell", QStringLiteral("<table><tr><td><svg><g><foreignObject><select></table>"), Refusal::None},
        {"self-closing look-alikes in svg",
         QStringLiteral("<table><tr><td><svg><td/><select/></svg></table>"),
         Refusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const html::Document document(c.text);
        EXPECT_EQ(document.refusal(), c.refusal);
        EXPECT_EQ(document.elements().isEmpty(), c.refusal != Refusal::None);
    }
}

namespace {

// The depth of the tree the parser builds, walked without recursion.
qsizetype parserTreeDepth(const QByteArray& page)
{
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.constData(), size_t(page.size()));
    qsizetype deepest = 0;
    std::vector<std::pair<const GumboNode*, qsizetype>> stack = {{output->root, 1}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            for (unsigned i = 0; i < node->v.element.children.length; ++i)
                if (const auto* child = static_cast<const GumboNode*>(node->v.element.children.data[i]);
                    child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE)
                    stack.emplace_back(child, depth + 1);
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return deepest;
}

} // namespace

// The measure follows the tree the parser builds, within a few levels, on real templates and on
// misnested markup alike, so a shallow page is never taken for a deep one.
TEST(HtmlDocument, measureFollowsTheParsersTree)
{
    QList<std::pair<QString, QByteArray>> pages;
    for (const QString& folder : {QStringLiteral(PV_SOURCE_DIR "/resources/templates"),
                                  QStringLiteral(PV_SOURCE_DIR "/tests/postvane/editor/fixtures")}) {
        for (const QFileInfo& file : QDir(folder).entryInfoList({"*.htm", "*.html"}, QDir::Files)) {
            QFile page(file.filePath());
            ASSERT_TRUE(page.open(QIODevice::ReadOnly));
            pages.append({file.fileName(), page.readAll()});
        }
    }
    ASSERT_GE(pages.size(), 4);
    for (const char* misnested : {"<font face=\"Arial\"><p>para</font></p>",
                                  "<strong><p>a</strong>b</p>",
                                  "<i><h2>a</i></h2>",
                                  "<form><div>x</form></div>",
                                  "<b><i><span><div>x</b></div>",
                                  "<a href=\"#\"><div><a href=\"#\">x</div>"})
        pages.append({misnested, "<p>x</p>" + QByteArray(misnested).repeated(300)});
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name.toStdString());
        const QString text = QString::fromUtf8(page);
        ASSERT_FALSE(html::Document(text).refused()); // the parser is only given what the reader reads
        const qsizetype real = parserTreeDepth(page);
        const qsizetype measured = html::nestingDepth(text, html::Document::maxNesting);
        EXPECT_LE(measured, real + 3) << "the parser's tree is " << real << " deep";
        EXPECT_GE(measured, real - 3) << "the parser's tree is " << real << " deep";
    }
}

// Picture places: each is the whole value as written, so a rewrite leaves nothing of the old one.
TEST(HtmlDocument, picturePlacesAreWholeValues)
{
    const QString nbsp(QChar(0x00A0));
    const struct
    {
        const char* name;
        QString html;
        QStringList addresses; // as they read
        QStringList places; // as written
    } cases[] = {
        {"quoted", "<img src=\"images/a.png\">", {"images/a.png"}, {"images/a.png"}},
        {"a no-break space inside an unquoted value",
         "<img src=images/a" + nbsp + "b.png alt=x>",
         {"images/a" + nbsp + "b.png"},
         {"images/a" + nbsp + "b.png"}},
        {"a leading &amp;", "<img src=&amp;b.png>", {"&b.png"}, {"&amp;b.png"}},
        {"a leading &copy without its semicolon",
         "<img src=&copy.png>",
         {QString::fromUtf8("\xc2\xa9.png")},
         {"&copy.png"}},
        {"blanks around the equals sign", "<body background = 'bg.jpg'>", {"bg.jpg"}, {"bg.jpg"}},
        {"VML in a conditional comment beside a background",
         "<table><tr><td background=\"images/bg.jpg\"><!--[if gte mso 9]><v:rect "
         "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
         "fill=\"true\"><v:fill type=\"tile\" src=\"images/bg.jpg\" color=\"#7bceeb\" /><v:textbox "
         "inset=\"0,0,0,0\"><![endif]--></td></tr></table>",
         {"images/bg.jpg", "images/bg.jpg"},
         {"images/bg.jpg", "images/bg.jpg"}},
        {"v:image and v:imagedata",
         "<!--[if mso]><v:image src='a.png'/><v:shape><v:imagedata src=b.png></v:shape><![endif]-->",
         {"a.png", "b.png"},
         {"a.png", "b.png"}},
        {"an author's note is no place", "<!-- <v:fill src=\"note.png\"> <img src=\"note.png\"> --><p>x</p>", {}, {}},
        {"an img and a background in a conditional comment",
         "<!--[if mso]><table background='images/bg.jpg'><tr><td><img src=\"images/outlook.png\" "
         "width=\"600\"></td></tr></table><![endif]-->",
         {"images/bg.jpg", "images/outlook.png"},
         {"images/bg.jpg", "images/outlook.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<html::PictureReference> found = html::pictureReferences(html::Document(c.html));
        QStringList addresses;
        QStringList places;
        QList<std::pair<html::Span, QString>> rewrite;
        for (const html::PictureReference& reference : found) {
            addresses << reference.address;
            places << reference.place.of(c.html);
            rewrite.append({reference.place, QStringLiteral("cid:x")});
        }
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(places, c.places);
        QString expected = c.html;
        for (const QString& place : c.places)
            expected.replace(expected.indexOf(place), place.size(), QStringLiteral("cid:x"));
        EXPECT_EQ(html::replaceSpans(c.html, rewrite), expected);
    }
}

// Every comment is listed where it stands, around the DOCTYPE and after the page too.
TEST(HtmlDocument, commentsAndTheDoctypeStandWhereWritten)
{
    const QString text = QStringLiteral("<?xml version=\"1.0\"?>\r\n<!-- one --><!DOCTYPE html>\r\n<!-- two -->"
                                        "<html><body><p>x</p></body><!-- three --></html><!-- four -->");
    const html::Document document(text);
    QStringList comments;
    for (const html::Comment& comment : document.comments())
        comments << comment.whole.of(text) + u'|' + comment.content.of(text);
    EXPECT_EQ(comments,
              QStringList({"<?xml version=\"1.0\"?>|",
                           "<!-- one -->| one ",
                           "<!-- two -->| two ",
                           "<!-- three -->| three ",
                           "<!-- four -->| four "}));
    EXPECT_EQ(document.doctype().place.of(text), QStringLiteral("<!DOCTYPE html>"));
}

TEST(HtmlDocument, cssUrlsSkipCommentsAndStrings)
{
    const struct
    {
        const char* css;
        QStringList urls;
    } cases[] = {
        {"background:url('a.png')", {"a.png"}},
        {"background: URL( \"b c.gif\" ) no-repeat", {"b c.gif"}},
        {"background:url(images/x.jpg);color:red", {"images/x.jpg"}},
        {"/* url(no.png) */ content:'url(no.png)'; b: url(yes.png)", {"yes.png"}},
        {"x-url(no.png); url()", {}},
    };
    for (const auto& [css, urls] : cases) {
        SCOPED_TRACE(css);
        const QString text = QString::fromUtf8(css);
        QStringList found;
        for (const html::Span& span : html::cssUrls(text, {0, text.size()}))
            found << span.of(text);
        EXPECT_EQ(found, urls);
    }
}

TEST(HtmlDocument, metaCharsetIsChangedInPlace)
{
    const struct
    {
        const char* document;
        const char* expected;
    } cases[] = {
        {"<head><meta charset=\"utf-8\"></head>", "<head><meta charset=\"ISO-8859-1\"></head>"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\"><p>charset=UTF-8</p>",
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\"><p>charset=UTF-8</p>"},
        {"<meta charset=iso-8859-1><p>x</p>", "<meta charset=iso-8859-1><p>x</p>"},
        {"<p>no meta</p>", "<p>no meta</p>"},
        {"<p>caf\xc3\xa9</p><Meta ChArSeT=utf-8>", "<p>caf\xc3\xa9</p><Meta ChArSeT=ISO-8859-1>"},
    };
    for (const auto& [document, expected] : cases) {
        SCOPED_TRACE(document);
        EXPECT_EQ(html::withMetaCharset(QString::fromUtf8(document), QStringLiteral("ISO-8859-1")),
                  QString::fromUtf8(expected));
    }
}

} // namespace
