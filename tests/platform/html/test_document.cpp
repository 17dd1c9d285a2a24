#include "platform/html/CssUrls.h"
#include "platform/html/Document.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/ParseProbe.h"
#include "platform/html/PictureReferences.h"
#include "platform/html/StartTags.h"
#include "support/ShellScript.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <gumbo.h>
#include <map>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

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
    // The library's tree: html, body, the spans and the picture.
    constexpr qsizetype depth = html::ParseProbe::maxDepth - 3;
    const QString picture = QStringLiteral("<img src=\"images/deep.png\">");
    const QString text = QStringLiteral("<span>").repeated(depth) + picture + QStringLiteral("</span>").repeated(depth);
    const html::Document document(text);
    EXPECT_FALSE(document.refused()) << document.refusalReason().toStdString();
    EXPECT_EQ(document.verdict().depth, html::ParseProbe::maxDepth);
    EXPECT_EQ(document.elements().size(), depth + 1);
    const QList<html::PictureReference> references = html::pictureReferences(document);
    ASSERT_EQ(references.size(), 1);
    EXPECT_EQ(references[0].address, QStringLiteral("images/deep.png"));
    EXPECT_EQ(references[0].place.start, text.indexOf(QStringLiteral("images/deep.png")));
    EXPECT_TRUE(html::Document(QStringLiteral("<span>") + text).refused());
}

using Outcome = html::Verdict::Outcome;

struct Judged
{
    std::string name;
    QString text;
    Outcome outcome;
    const char* reason = ""; // a part of the reason the page is refused with
};

// Each page is read in a child process of the test, its parse by the library there too: a page
// the judge lets through wrongly ends that child, and fails its row, not the whole suite.
void expectJudged(const std::vector<Judged>& cases)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Judged& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const html::Document document(c.text);
                const bool right =
                    document.verdict().outcome == c.outcome &&
                    document.refusalReason().contains(QLatin1String(c.reason)) &&
                    document.elements().isEmpty() == document.refused() &&
                    (document.refused() || !html::pictureReferences(document).isEmpty() || !c.text.contains(u"src="));
                std::fprintf(stderr,
                             "outcome %d, depth %lld: %s\n",
                             int(document.verdict().outcome),
                             static_cast<long long>(document.verdict().depth),
                             qPrintable(document.refusalReason()));
                std::_Exit(right ? 0 : 1);
            },
            ::testing::ExitedWithCode(0),
            "");
    }
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Markup that ends the library's process (an assertion) is refused with the reason, and never
// parsed by the program; what the library reads is read, however near those shapes it comes.
TEST(HtmlDocument, pagesTheLibraryEndsOnAreRefused)
{
    const char* aborted = "reading it ended the library's process (Aborted)";
    std::vector<Judged> cases = {
        {"a raw-text start tag in a select",
         QStringLiteral("<select><style></select><table><svg><td><foreignObject><select></table>"),
         Outcome::Ended,
         aborted},
        {"CDATA after a select in a table's svg",
         QStringLiteral("<select><iframe><select><table><svg><foreignObject><![CDATA[</svg>]]>&"),
         Outcome::Ended,
         aborted},
        {"svg in a table's own markup",
         QStringLiteral("<p>Hi {FirstName}</p><table><svg><td><foreignObject><select></table>"),
         Outcome::Ended,
         aborted},
        {"CDATA holding a reference in a table's math",
         QStringLiteral("<table><math><mi><![CDATA[&]]>x"),
         Outcome::Ended,
         aborted},
        {"tables in an svg desc in a select in a cell",
         QStringLiteral("<table><td><svg><select><desc><table><table>"),
         Outcome::Ended,
         aborted},
    };
    // An integration point written without its namespace, a raw-text element after it.
    for (const char* raw : {"style", "xmp", "textarea", "title", "iframe", "noembed", "noframes", "plaintext"})
        cases.push_back({std::string("math title, then ") + raw,
                         QStringLiteral("<table><td><math><title><%1></td><math><td><mi><select></table>").arg(raw),
                         Outcome::Ended,
                         aborted});
    for (const char* point : {"math><desc",
                              "math><foreignObject",
                              "svg><mi",
                              "svg><mo",
                              "svg><mn",
                              "svg><ms",
                              "svg><mtext",
                              "math><annotation-xml"})
        cases.push_back({std::string(point) + ", then style",
                         QStringLiteral("<table><td><%1><style></td><math><td><mi><select></table>").arg(point),
                         Outcome::Ended,
                         aborted});
    const QStringList controls[] = {
        {"annotation-xml for HTML, then style",
         "<table><td><math><annotation-xml encoding=\"text/html\"><style></td><math><td><mi><select></table>"},
        {"a script in a select", "<select><script></select><table><svg><td><foreignObject><select></table>"},
        {"svg in a cell", "<table><tr><td><svg><g><foreignObject><select></table>"},
        {"self-closing look-alikes in svg", "<table><tr><td><svg><td/><select/></svg></table>"},
        {"svg in a table in a conditional comment",
         "<!--[if mso]><table><svg><td><foreignObject><select></table><![endif]--><p>x</p>"},
    };
    for (const QStringList& control : controls)
        cases.push_back({control[0].toStdString(), control[1], Outcome::Read});
    for (const QString& folder : {QStringLiteral(PV_SOURCE_DIR "/resources/templates"),
                                  QStringLiteral(PV_SOURCE_DIR "/tests/postvane/editor/fixtures")})
        for (const QFileInfo& file : QDir(folder).entryInfoList({"*.htm", "*.html"}, QDir::Files))
            cases.push_back({file.fileName().toStdString(), fileText(file.filePath()), Outcome::Read});
    ASSERT_GE(cases.size(), 24u);
    expectJudged(cases);
}

// The depth is the library's own tree's: misnested markup the library closes is shallow however
// many tags it writes, and markup it keeps open is deep however its end tags look. A page the
// library takes too long on is refused at the time bound.
TEST(HtmlDocument, depthIsTheLibrarysTree)
{
    const qsizetype over = html::ParseProbe::maxDepth + 1;
    const char* tooDeep = "nests its elements deeper than 4096 levels";
    const std::vector<Judged> cases = {
        {"forms in list items", QStringLiteral("<li><form>a</form><form>b").repeated(4100), Outcome::Read},
        {"misnested formatting around forms",
         QStringLiteral("<s><dd></form><dd><p><i></b><nobr><form></em></font></a>").repeated(3000),
         Outcome::Read},
        {"a form closed, another opened",
         QStringLiteral("<div><form></form><form>").repeated(4000),
         Outcome::TooDeep,
         tooDeep},
        {"nobr around a table in a block",
         QStringLiteral("<nobr><font face=x><em><span><b><div></nobr><table><td></table></em>").repeated(2000),
         Outcome::TooDeep,
         tooDeep},
        {"divs behind a raw-text tag in a select",
         "<select><xmp></select>" + QStringLiteral("<div>").repeated(5000),
         Outcome::TooDeep,
         tooDeep},
        {"one level over the bound", QStringLiteral("<div>").repeated(over), Outcome::TooDeep, tooDeep},
        {"nested tables", QStringLiteral("<table><tr><td>").repeated(over), Outcome::TooDeep, tooDeep},
        {"self-closing HTML elements nest", QStringLiteral("<div/>").repeated(over), Outcome::TooDeep, tooDeep},
        {"a formatting end tag around a block",
         QStringLiteral("<b><div></b>").repeated(over),
         Outcome::TooDeep,
         tooDeep},
        {"a table in a table's own markup closes it",
         QStringLiteral("<div><table></div>").repeated(over),
         Outcome::Read},
        {"paragraphs, list items and cells left open",
         QStringLiteral("<p>a").repeated(over) + "<ul>" + QStringLiteral("<li>b").repeated(over) + "</ul><table>" +
             QStringLiteral("<tr><td>c<td>d").repeated(over) + "</table>",
         Outcome::Read},
        {"links left open", QStringLiteral("<a href=\"#\">x").repeated(over), Outcome::Read},
        {"markup inside a script, a comment and a conditional comment",
         "<script>" + QStringLiteral("<div>").repeated(over) + "</script><!-- " +
             QStringLiteral("<div>").repeated(over) + " --><!--[if mso]>" + QStringLiteral("<v:group>").repeated(over) +
             "<![endif]-->",
         Outcome::Read},
        {"a font around a paragraph's start",
         "<html><body><p>Hi {FirstName}</p>" + QStringLiteral("<font face=\"Arial\"><p>para</font></p>").repeated(5000),
         Outcome::Read},
        {"divs past any time bound behind a raw-text tag in a select",
         "<select><xmp></select>" + QStringLiteral("<div>").repeated(400000),
         Outcome::TimedOut,
         "takes the HTML library longer than 6 seconds to read"},
    };
    expectJudged(cases);
}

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

// The probe's depth is the tree's, level for level, on real templates and misnested markup.
TEST(HtmlDocument, probeTellsTheTreesDepth)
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
        const html::Verdict verdict = html::judgePage(QString::fromUtf8(page));
        ASSERT_TRUE(verdict.read()) << verdict.reason().toStdString();
        EXPECT_EQ(verdict.depth, parserTreeDepth(page));
    }
}

// The probe's end, whatever it is, is a verdict with its reason; a page is judged once however
// often it is read; a missing probe refuses every page and names what is missing.
TEST(HtmlDocument, probeEndsAreVerdicts)
{
    const QString real = html::ParseProbe::program();
    ASSERT_TRUE(QFileInfo(real).isExecutable()) << real.toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto script = [&](const QString& name, const QString& body) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(writeShellScript(path, body));
        return path;
    };
    const struct
    {
        const char* name;
        QString program;
        Outcome outcome;
        const char* reason;
    } cases[] = {
        {"missing",
         folder.filePath("gone/htmlprobe"),
         Outcome::NoProbe,
         "the program that checks HTML pages is missing"},
        {"a crash", script("crash", "cat >/dev/null; kill -SEGV $$"), Outcome::Ended, "Segmentation fault"},
        {"out of memory", script("memory", "cat >/dev/null; exit 3"), Outcome::OutOfMemory, "1024 MB of memory"},
        {"over the processor bound", script("cpu", "cat >/dev/null; kill -XCPU $$"), Outcome::TimedOut, "5 seconds"},
        {"no answer", script("silent", "cat >/dev/null"), Outcome::ProbeFailed, "it answered nothing"},
        {"an answer of another kind", script("other", "cat >/dev/null; echo tree 5"), Outcome::ProbeFailed, "tree 5"},
        {"a use it does not know", script("usage", "exit 2"), Outcome::ProbeFailed, "it ended with code 2"},
        {"reading nothing", script("deaf", "echo depth 3"), Outcome::Read, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        html::ParseProbe::setProgram(c.program);
        const html::Document document(QStringLiteral("<p>").repeated(100000));
        EXPECT_EQ(document.verdict().outcome, c.outcome);
        EXPECT_TRUE(document.refusalReason().contains(QLatin1String(c.reason)))
            << document.refusalReason().toStdString();
        if (c.outcome == Outcome::NoProbe) {
            EXPECT_TRUE(document.refusalReason().contains(c.program)) << document.refusalReason().toStdString();
        }
        EXPECT_EQ(document.elements().isEmpty(), document.refused());
    }
    // One process a page, however often it is read.
    const QString count = folder.filePath("count");
    html::ParseProbe::setProgram(
        script("counting", QStringLiteral("echo x >> '%1'; exec '%2' \"$@\"").arg(count, real)));
    const QString page = QStringLiteral("<table><tr><td><img src=\"images/a.png\"></td></tr></table>");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(html::Document(page).refused());
        EXPECT_TRUE(html::judgePage(page).read());
    }
    EXPECT_TRUE(html::judgePage(page + u' ').read());
    html::ParseProbe::setProgram({});
    EXPECT_EQ(fileText(count), QStringLiteral("x\nx\n"));
}

// Picture places: each is the whole value as written, so a rewrite leaves nothing of the old one.
TEST(HtmlDocument, picturePlacesAreWholeValues)
{
    const QString nbsp(QChar(0x00A0));
    const QString nul(QChar(0));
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
        {"a cell in a conditional comment inside a row",
         "<table><tr><!--[if gte mso 9]><td background=\"images/b.png\"><![endif]--><td>x</td></tr></table>",
         {"images/b.png"},
         {"images/b.png"}},
        {"tags in a comment's script or bogus comment are no places",
         "<!--[if mso]><script><img src=a.png></script><!x <img src=b.png>><IMG SRC=c.png alt=\"&lt;\"><![endif]-->",
         {"c.png"},
         {"c.png"}},
        {"a picture after a valueless attribute written twice",
         "<img alt alt src=\"images/a.png\"><table><tr><td nowrap nowrap background=\"images/b.png\">x</td></tr>"
         "</table><img s s rc=x>",
         {"images/a.png", "images/b.png"},
         {"images/a.png", "images/b.png"}},
        {"a second body's picture after a quoted \"<\" and a valueless repeat",
         "<body class=x><p>x</p><body class=\"<\" nowrap nowrap background=\"images/b.png\">",
         {"images/b.png"},
         {"images/b.png"}},
        {"a second html's picture after names beginning with \"<\"",
         "<html><body><p>x</p><html <y alt alt background=\"images/c.png\">",
         {"images/c.png"},
         {"images/c.png"}},
        {"an implied body given its picture after a name beginning with \"<\"",
         "<p>x</p><body <x background=\"images/b.png\">",
         {"images/b.png"},
         {"images/b.png"}},
        {"a glued repeat the library drops, then the name again without a value",
         "<img altsrc alt alt src=\"images/a.png\" src>",
         {"images/a.png"},
         {"images/a.png"}},
        {"a NUL before a name is part of it", "<img " + nul + "src=\"images/a.png\">", {}, {}},
        {"a NUL before a name is part of it beside another attribute",
         "<img " + nul + "src=\"images/a.png\" alt=x>",
         {},
         {}},
        {"a NUL before a name is part of it, the name written again",
         "<img " + nul + "src=\"images/a.png\" src=\"images/b.png\">",
         {"images/b.png"},
         {"images/b.png"}},
        {"an end tag's open quote in a conditional comment holds the rest",
         "<!--[if mso]></td x='<img src=\"images/a.png\"><![endif]--><p>x</p>",
         {},
         {}},
        {"a double-escaped script in a conditional comment ends at its second end tag",
         "<!--[if mso]><script><!--<script></script><img src=\"images/b.png\"></script><img src=c.png><![endif]-->",
         {"c.png"},
         {"c.png"}},
        {"a body after a select that passed over a title",
         "<p>x</p><select><title></select><body background=\"images/p1.png\">",
         {"images/p1.png"},
         {"images/p1.png"}},
        {"a table in an svg title closes the table around it: the style is text",
         "<html><table><svg><title><table></table></title><style><html background=\"images/p1.png\"></style>",
         {},
         {}},
        {"a stray th closes nothing: the svg stays open",
         "<p>x</p><th><svg></th><style><body background=\"images/p1.png\"></style>",
         {"images/p1.png"},
         {"images/p1.png"}},
        {"a body in a frameset gives nothing, an html after it does",
         "<frameset><body background=\"images/p1.png\"><title></frameset><html background=\"images/p2.png\">",
         {"images/p2.png"},
         {"images/p2.png"}},
        {"a template's end closes what it holds: the style is text",
         "<body><template><div><svg></template><style><body background=\"images/p1.png\"></style>",
         {},
         {}},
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
        {"<!-- <meta charset=utf-8> --><script>'<meta charset=utf-8>'</script><meta charset='utf-8'>",
         "<!-- <meta charset=utf-8> --><script>'<meta charset=utf-8>'</script><meta charset='ISO-8859-1'>"},
        {"<meta http-equiv=\"content&#45;type\" content=\"text/html;charset=utf-8\">",
         "<meta http-equiv=\"content&#45;type\" content=\"text/html;charset=ISO-8859-1\">"},
    };
    for (const auto& [document, expected] : cases) {
        SCOPED_TRACE(document);
        EXPECT_EQ(html::withMetaCharset(QString::fromUtf8(document), QStringLiteral("ISO-8859-1")),
                  QString::fromUtf8(expected));
    }
}

// The label of each declaration read as the HTML standard extracts an encoding from a meta element,
// on the value as the tokenizer decodes it: quoted labels, references, a "charset" without "=" before
// the one with it. Found once as marks and filled in later, a page reads the same.
TEST(HtmlDocument, metaCharsetIsReadAsTheStandardReadsIt)
{
    const struct
    {
        const char* document;
        const char* expected;
    } cases[] = {
        {"<meta http-equiv=Content-Type content='text/html; charset=\"iso-8859-1\"'>",
         "<meta http-equiv=Content-Type content='text/html; charset=\"UTF-8\"'>"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset='iso-8859-1'\">",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset='UTF-8'\">"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset = ' latin1 ' ;x\">",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset = ' UTF-8 ' ;x\">"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset&#61;iso-8859-1\">",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; &#99;harset=iso-8859-1 &amp; &quot;\">",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8 &amp; &#34;\">"},
        {"<meta http-equiv=Content-Type content=text/html;charset&#61;iso-8859-1&#32;x>",
         "<meta http-equiv=Content-Type content=text/html;charset&#61;UTF-8&#32;x>"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset; charset=iso-8859-1\">",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset; charset=UTF-8\">"},
        {"<meta http-equiv=\"Content-Type\" content=\"charsetx=1; charset=iso-8859-1\">",
         "<meta http-equiv=\"Content-Type\" content=\"charsetx=1; charset=UTF-8\">"},
        {"<meta charset=' iso-8859-1 '><meta charset=latin1>", "<meta charset=' UTF-8 '><meta charset=UTF-8>"},
        {"<meta charset=\"iso&#45;8859&#45;1\">", "<meta charset=\"UTF-8\">"},
        {"<meta charset=latin1 http-equiv=content-type content=\"text/html;charset=latin1\">",
         "<meta charset=UTF-8 http-equiv=content-type content=\"text/html;charset=UTF-8\">"},
        // No label: an unclosed quote, nothing after "=", no "=", an empty value, another http-equiv.
        {"<meta http-equiv=\"Content-Type\" content='text/html; charset=\"iso-8859-1'>",
         "<meta http-equiv=\"Content-Type\" content='text/html; charset=\"iso-8859-1'>"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset= \">",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset= \">"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset\">",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset\">"},
        {"<meta charset><meta charset=''>", "<meta charset><meta charset=''>"},
        {"<meta http-equiv=\" content-type\" content=\"text/html; charset=latin1\">",
         "<meta http-equiv=\" content-type\" content=\"text/html; charset=latin1\">"},
    };
    for (const auto& [document, expected] : cases) {
        SCOPED_TRACE(document);
        const QString page = QString::fromUtf8(document);
        const QString changed = html::withMetaCharset(page, QStringLiteral("UTF-8"));
        EXPECT_EQ(changed, QString::fromUtf8(expected));
        EXPECT_EQ(html::withMarkedCharset(html::withCharsetMarks(page), u"UTF-8"), changed);
        // What was written again reads as it was meant: no declaration names another charset.
        EXPECT_EQ(html::withMetaCharset(changed, QStringLiteral("utf8")), changed);
        // The marks' own characters in the page, in its text and in a value written again, stay as written.
        QString holding = QString::fromUtf8("\uFDD2\uFDD00\uFDD1\uFDD3 \uFDD31") + page;
        holding.replace(QStringLiteral("text/html;"), QStringLiteral("text/html&#xFDD2;&#xFDD3;1;"));
        EXPECT_EQ(html::withMarkedCharset(html::withCharsetMarks(holding), u"UTF-8"),
                  html::withMetaCharset(holding, QStringLiteral("UTF-8")));
    }
}

// The start tags of markup no tree is built for, as the tokenizer's states read them: a name written
// again is dropped whether or not a value follows; an end tag's attributes, open quotes included,
// and script data, with its escaped and double-escaped parts, hold no tags.
TEST(HtmlStartTags, tagsAreReadInTheTokenizersStates)
{
    const struct
    {
        const char* markup;
        const char* tags; // each tag's name and attributes as they read
    } cases[] = {
        {"<img alt alt src=\"images/a.png\">", "img alt= src=images/a.png"},
        {"<td nowrap nowrap background=b.png><img s s rc=x src=y>", "td nowrap= background=b.png|img s= rc=x src=y"},
        {"<img src=a src=b SRC=c>", "img src=a"},
        {"</td x='<img src=\"a.png\">", ""},
        {"</td x=\"a\" <img src=b.png><p>", "p"},
        {"<script><!--<script></script><img src=\"b.png\"></script><p>", "script|p"},
        {"<SCRIPT><!--<ScRiPt/></sCrIpT><img src=e.png></script>", "script"},
        {"<script><!--</script><img src=d.png>", "script|img src=d.png"},
        {"<script><!--<script>--></script><img src=c.png>", "script|img src=c.png"},
        {"<script><!--<scripts></script><img src=f.png>", "script|img src=f.png"},
        {"<script><!--><script></script><img src=g.png>", "script|img src=g.png"},
        {"<script><!--<script>--><!--</script><img src=h.png>", "script|img src=h.png"},
        {"<script></scripts><img src=i.png></script ><b>", "script|b"},
        {"<style><!--</style><img src=j.png>", "style|img src=j.png"},
    };
    for (const auto& [markup, tags] : cases) {
        SCOPED_TRACE(markup);
        const QString text = QString::fromUtf8(markup);
        QStringList read;
        for (const html::Element& element : html::startTags(text, {0, text.size()})) {
            QString tag = element.name;
            for (const html::Attribute& attribute : element.attributes)
                tag += u' ' + attribute.name + u'=' + attribute.value;
            read << tag;
        }
        EXPECT_EQ(read.join(u'|'), QString::fromUtf8(tags));
    }
}

// The page's <html> and <body> elements of the library's tree with the attributes the tags of their names gave them,
// then its <img> and <meta> elements, HTML's only, each with its attributes, in the order of the text; a template's
// too.
QString libraryPictureTags(const QByteArray& page)
{
    GumboOutput* output = gumbo_parse(page.constData());
    QStringList pageElements;
    std::map<const char*, QString> byPlace;
    std::vector<const GumboNode*> stack = {output->root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement& element = node->v.element;
        if (element.tag_namespace == GUMBO_NAMESPACE_HTML &&
            (element.tag == GUMBO_TAG_IMG || element.tag == GUMBO_TAG_META)) {
            QString tag = QString::fromUtf8(gumbo_normalized_tagname(element.tag));
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                tag += u' ' + QString::fromUtf8(attribute->name) + u'=' + QString::fromUtf8(attribute->value);
            }
            byPlace[element.original_tag.data] = tag;
        }
        if (element.tag_namespace == GUMBO_NAMESPACE_HTML &&
            (element.tag == GUMBO_TAG_HTML || element.tag == GUMBO_TAG_BODY) && element.attributes.length > 0) {
            QString tag = QString::fromUtf8(gumbo_normalized_tagname(element.tag));
            for (unsigned i = 0; i < element.attributes.length; ++i)
                tag += u' ' + QString::fromUtf8(static_cast<const GumboAttribute*>(element.attributes.data[i])->name);
            pageElements << tag;
        }
        for (unsigned i = element.children.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    QStringList tags = pageElements;
    for (const auto& [place, tag] : byPlace)
        tags << tag;
    return tags.join(u'|');
}

QString readPictureTags(const QString& text)
{
    QStringList read;
    const QList<html::Element> taken = html::startTags(text, {0, text.size()}, {}, html::Listed::Taken);
    for (const char16_t* name : {u"html", u"body"}) {
        QStringList given; // each name once, the first tag's
        for (const html::Element& element : taken)
            for (const html::Attribute& attribute : element.attributes)
                if (element.name == name && !given.contains(attribute.name))
                    given << attribute.name;
        if (!given.isEmpty())
            read << QString::fromUtf16(name) + u' ' + given.join(u' ');
    }
    for (const html::Element& element : taken) {
        if (element.name != u"img" && element.name != u"meta")
            continue;
        QString tag = element.name;
        for (const html::Attribute& attribute : element.attributes)
            tag += u' ' + attribute.name + u'=' + attribute.value;
        read << tag;
    }
    return read.join(u'|');
}

// svg and math, read by the rules for foreign content: a CDATA section is text there and a bogus
// comment elsewhere; the text of an svg <style>, <title>, <script> or <textarea> is markup; an
// <image> is an <img> outside them; the HTML tags that break out of them, their integration points
// and the end tags that close them around it; the tags that select, frameset, template and tables
// pass over or close, at an integration point too. Each case as the library's tree has it.
TEST(HtmlStartTags, svgAndMathAreForeignContent)
{
    const struct
    {
        const char* markup;
        const char* tags; // the <img> and <meta> elements, as they read
    } cases[] = {
        {"<svg><![CDATA[ > <img src=a> ]]></svg><img src=b>", "img src=b"},
        {"<p><![CDATA[ > <img src=a> ]]></p>", "img src=a"},
        {"<svg><title><img src=a></title></svg>", "img src=a"},
        {"<svg><style><img src=a></style></svg>", "img src=a"},
        {"<svg><script><img src=a></script></svg>", "img src=a"},
        {"<svg><textarea><img src=a></textarea></svg>", "img src=a"},
        {"<svg><g><title>x</title><style>y</style><img src=a></g></svg>", "img src=a"},
        {"<image src=a alt=b>", "img src=a alt=b"},
        {"<svg><image src=a href=b></image></svg>", ""},
        {"<math><image src=a></image></math><IMAGE src=b>", "img src=b"},
        {"<svg><foreignObject><image src=a></foreignObject></svg>", "img src=a"},
        {"<svg><foreignObject><style><img src=a></style></foreignObject></svg>", ""},
        {"<svg><title><title><img src=a></title></title></svg>", ""},
        {"<math><mi><style><img src=a></style></mi></math>", ""},
        {"<math><mi><![CDATA[ > <img src=a> ]]></mi></math>", ""},
        {"<math><annotation-xml encoding=\"Text/HTML\"><style><img src=a></style></annotation-xml></math>", ""},
        {"<math><annotation-xml><style><img src=a></style></annotation-xml></math>", "img src=a"},
        {"<svg><desc><p>x</p><![CDATA[ > <img src=a> ]]></desc></svg>", ""},
        {"<svg><foreignObject><p><![CDATA[ > <img src=a> ]]></p></foreignObject></svg>", "img src=a"},
        {"<svg><font color=red><style><img src=a></style></font></svg>", ""},
        {"<svg><font><style><img src=a></style></font></svg>", "img src=a"},
        {"<svg><p><style><img src=a></style></p></svg>", ""},
        {"<svg/><style><img src=a></style>", ""},
        {"<svg /><![CDATA[ > <img src=a> ]]>", "img src=a"},
        {"<div><svg></div><style><img src=a></style>", ""},
        {"<svg></div><style><img src=a></style></svg>", "img src=a"},
        {"<b><svg></b><![CDATA[ > <img src=a> ]]>", "img src=a"},
        {"<table><tr><td><svg><![CDATA[<img src=a>]]></td></tr></table><img src=b>", "img src=b"},
        {"<svg><title><svg><style><img src=a></style></svg></title></svg>", "img src=a"},
        {"<svg><![CDATA[<meta charset=x>]]></svg><meta charset=y>", "meta charset=y"},
        {"<svg><meta charset=x></svg>", "meta charset=x"},
        {"<math><svg><foreignObject><style><img src=a></style></foreignObject></svg></math>", "img src=a"},
        {"<math><annotation-xml><svg><foreignObject><style><img src=a></style></foreignObject></svg>", ""},
        {"<p>x</p><select><title></select><img src=a>", "img src=a"},
        {"<select><svg><style><img src=a><meta charset=x></style></select><img src=b>", "img src=b"},
        {"<table><svg><title><table></table></title><style><img src=a></style>", ""},
        {"<table><tr><td><svg><title><td><style><img src=a></style>", ""},
        {"<th><svg></th><style><img src=a></style>", "img src=a"},
        {"<frameset><img src=a><noframes><img src=b></noframes><title></frameset><img src=c>", ""},
        {"<template><div><svg></template><style><img src=a></style>", ""},
    };
    for (const auto& [markup, tags] : cases) {
        SCOPED_TRACE(markup);
        EXPECT_EQ(readPictureTags(QString::fromUtf8(markup)), QString::fromUtf8(tags));
        EXPECT_EQ(libraryPictureTags(markup), QString::fromUtf8(tags));
    }
}

// The same over generated pages of svg, math and HTML pieces, in any order: each as the library's tree has it.
TEST(HtmlStartTags, generatedForeignContentReadsAsTheTree)
{
    const char* pieces[] = {
        "<svg>",
        "</svg>",
        "<math>",
        "</math>",
        "<mi>",
        "</mi>",
        "<foreignObject>",
        "</foreignObject>",
        "<title>",
        "</title>",
        "<style>",
        "</style>",
        "<desc>",
        "<p>",
        "</p>",
        "<div>",
        "</div>",
        "<b>",
        "</b>",
        "<font color=red>",
        "</font>",
        "<![CDATA[ > ",
        "]]>",
        "<g>",
        "</g>",
        "<svg/>",
        "<annotation-xml encoding=text/html>",
        "</annotation-xml>",
        "<table><tr><td>",
        "</td>",
        "</table>",
        "<textarea>",
        "</textarea>",
        "<script>",
        "</script>",
        "<li>",
        "<ul>",
        "</ul>",
        "<h1>",
        "</h2>",
        "<span>",
        "</span>",
        "x",
        "<img src=#>",
        "<image src=#>",
        "<img src=#>",
        "<select>",
        "</select>",
        "<option>",
        "<frameset>",
        "</frameset>",
        "<noframes>",
        "<template>",
        "</template>",
        "<table>",
        "<caption>",
        "<colgroup>",
        "<tbody>",
        "<tr>",
        "</tr>",
        "<th>",
        "<input>",
        "<html h#=1>",
        "<body b#=1>",
        "<td>",
        "</td>",
        "<optgroup>",
        "<col>",
        "<frame>",
        "</caption>",
        "</tbody>",
        "</body>",
        "<meta charset=#>",
        "<form>",
        "</form>",
        "<input type=hidden>",
        "<math><mi>",
        "<svg><desc>",
    };
    std::srand(59);
    int differ = 0;
    for (int seed = 0; seed < 3000; ++seed) {
        QByteArray page;
        for (int k = 0, count = 4 + std::rand() % 20; k < count; ++k) {
            QByteArray piece = pieces[std::rand() % std::size(pieces)];
            page += piece.replace('#', QByteArray::number(k));
        }
        const QString read = readPictureTags(QString::fromUtf8(page));
        const QString tree = libraryPictureTags(page);
        if (read != tree && ++differ < 20)
            ADD_FAILURE() << page.toStdString() << "\n read: " << read.toStdString()
                          << "\n tree: " << tree.toStdString();
    }
    EXPECT_EQ(differ, 0);
}

// The attributes of every written element, in the order of the text, as the library reads them when it keeps its parse
// errors, which it does not do for a page: then it drops a name written again without gluing the next onto it. A body
// or html element the parser implied is where the first tag that gave it attributes stands.
std::vector<std::string> libraryAttributes(const QByteArray& page)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = -1;
    GumboOutput* output = gumbo_parse_with_options(&options, page.constData(), size_t(page.size()));
    std::map<const char*, QStringList> byPlace;
    std::vector<const GumboNode*> stack = {output->root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT)
            continue;
        const GumboVector& given = node->v.element.attributes;
        const char* place = node->v.element.original_tag.length ? node->v.element.original_tag.data
                            : given.length ? static_cast<const GumboAttribute*>(given.data[0])->original_name.data
                                           : nullptr;
        if (place) {
            QStringList attributes;
            for (unsigned i = 0; i < given.length; ++i) {
                const auto* attribute = static_cast<const GumboAttribute*>(given.data[i]);
                attributes << QString::fromUtf8(attribute->name) + u'=' + QString::fromUtf8(attribute->value);
            }
            byPlace[place] = attributes;
        }
        for (unsigned i = node->v.element.children.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(node->v.element.children.data[i]));
    }
    gumbo_destroy_output(&options, output);
    std::vector<std::string> out;
    for (const auto& [place, attributes] : byPlace)
        out.push_back(attributes.join(u' ').toStdString());
    return out;
}

// Every attribute is read as written, also where the library, keeping no parse errors, would glue
// the name after a valueless repeat onto it, or where a second <html> or <body> tag gives the first
// what it did not have: generated tags of a few names, some beginning with "<", a quote or NUL, each
// written with or without a value, read as the library reads them when it keeps its errors. A NUL
// in a name reads as U+FFFD, as a browser reads it, so the library is asked with U+FFFD written
// there (it drops a NUL that begins a name).
TEST(HtmlDocument, attributesAreReadAsWrittenAfterARepeat)
{
    const QByteArray names[] = {"a",
                                "b",
                                "ab",
                                "s",
                                "rc",
                                "src",
                                "alt",
                                "altsrc",
                                "A",
                                "<a",
                                "<",
                                "\"q",
                                "'",
                                QByteArray("\0s", 2),
                                QByteArray("s\0", 2)};
    const char* breaks[] = {" ", "/", "\n", " / "};
    const char* values[] = {"=v%1", "=\"<%1\"", "='>%1'", "=\"a b%1\"", "=&lt;%1"};
    const auto pick = [](const auto& from) { return from[std::size_t(std::rand()) % std::size(from)]; };
    std::srand(67);
    for (int seed = 0; seed < 600; ++seed) {
        const auto tag = [&](const char* name) {
            QByteArray written = name;
            for (int k = 0, count = 1 + std::rand() % 8; k < count; ++k) {
                written += pick(breaks);
                written += pick(names);
                if (std::rand() % 3 == 0)
                    written += QString::fromUtf8(pick(values)).arg(k).toUtf8();
            }
            return written + '>';
        };
        QByteArray page;
        switch (seed % 3) {
        case 0: // the tags of a table
            page = "<p>x</p><table><tr>" + tag("<td") + tag("<img") + "</td></tr></table>" + tag("<img");
            break;
        case 1: // a second <html> and <body> after written ones
            page = tag("<html") + tag("<body") + "<p>x</p>" + tag("<img") + tag(std::rand() % 2 ? "<body" : "<html") +
                   tag("<BODY") + tag("<html");
            break;
        case 2: // a body the parser implied, then given its attributes by tags of its name
            page = "<p>x</p>" + tag("<body") + tag("<img") + tag("<body");
            break;
        }
        SCOPED_TRACE(QByteArray(page).replace('\0', "\\0").toStdString());
        const html::Document document(QString::fromUtf8(page));
        std::vector<std::string> read;
        for (const html::Element& element : document.elements()) {
            QStringList attributes;
            for (const html::Attribute& attribute : element.attributes)
                attributes << attribute.name + u'=' + attribute.value;
            read.push_back(attributes.join(u' ').toStdString());
        }
        ASSERT_EQ(read, libraryAttributes(QByteArray(page).replace('\0', "\xef\xbf\xbd")));
    }
    const QString bodies = QStringLiteral("<p>x</p><body alt alt bgcolor=red><body alt=1 b b link=blue>");
    const html::Document merged(bodies);
    const html::Element* body = merged.first(u"body");
    ASSERT_NE(body, nullptr);
    QStringList attributes;
    for (const html::Attribute& attribute : body->attributes)
        attributes << attribute.whole.of(bodies);
    EXPECT_EQ(attributes, QStringList({"alt", "bgcolor=red", "b", "link=blue"}));
}

// Each attribute of a tag as the tokenizer reads it where it is written: found from the tag's own
// start, whatever the names and values before it hold, a NUL in a name read as U+FFFD.
TEST(HtmlDocument, attributesAreReadFromTheirOwnTag)
{
    const QString nul(QChar(0));
    const QString fffd(QChar(0xFFFD));
    const struct
    {
        const char* name;
        QString page;
        const char16_t* element;
        QString startTag;
        QStringList attributes; // name=value, then the place of the value
    } cases[] = {
        {"a second body after a quoted \"<\" and a valueless repeat",
         "<body class=x><p>x</p><body class=\"<\" nowrap nowrap background=\"images/b.png\">",
         u"body",
         "<body class=x>",
         {"class=x|x", "nowrap=|", "background=images/b.png|images/b.png"}},
        {"a second html after names beginning with \"<\"",
         "<html><body><p>x</p><html <y alt alt background=\"images/c.png\">",
         u"html",
         "<html>",
         {"<y=|", "alt=|", "background=images/c.png|images/c.png"}},
        {"an implied body, then a tag of it after a name beginning with \"<\"",
         "<p>x</p><body <x background=\"images/b.png\">",
         u"body",
         "<body <x background=\"images/b.png\">",
         {"<x=|", "background=images/b.png|images/b.png"}},
        {"a glued repeat the library drops",
         "<img altsrc alt alt src=\"images/a.png\" src>",
         u"img",
         "<img altsrc alt alt src=\"images/a.png\" src>",
         {"altsrc=|", "alt=|", "src=images/a.png|images/a.png"}},
        {"a NUL before a name",
         "<img " + nul + "src=&lt;a.png>",
         u"img",
         "<img " + nul + "src=&lt;a.png>",
         {fffd + "src=<a.png|&lt;a.png"}},
        {"a NUL before a name, another attribute beside it",
         "<img " + nul + "src=\"a.png\" alt=x>",
         u"img",
         "<img " + nul + "src=\"a.png\" alt=x>",
         {fffd + "src=a.png|a.png", "alt=x|x"}},
        {"an html tag in svg is svg's",
         "<html lang=en><svg><html background=\"images/p1.png\"></svg>",
         u"html",
         "<html lang=en>",
         {"lang=en|en"}},
        {"the page's html tag gives svg's html nothing",
         "<p>x</p><svg><html background=\"images/p1.png\"></svg><html dir=rtl>",
         u"html",
         "<html background=\"images/p1.png\">",
         {"background=images/p1.png|images/p1.png"}},
        {"an html tag in math is math's",
         "<html lang=en><math><html background=\"images/p1.png\">",
         u"html",
         "<html lang=en>",
         {"lang=en|en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const html::Document document(c.page);
        const html::Element* element = document.first(c.element);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->startTag.of(c.page), c.startTag);
        QStringList attributes;
        for (const html::Attribute& attribute : element->attributes)
            attributes << attribute.name + u'=' + attribute.value + u'|' + attribute.rawValue.of(c.page);
        EXPECT_EQ(attributes, c.attributes);
    }
}

// Fake probes, each a shell script in a folder of the test's own.
class FakeProbes
{
public:
    QString script(const QString& name, const QString& body)
    {
        const QString path = m_folder.filePath(name);
        EXPECT_TRUE(writeShellScript(path, body));
        return path;
    }
    QString path(const QString& name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
};

// Busy loops sharing one core with the processes this thread starts meanwhile; ended by their ids.
class BusyCore
{
public:
    explicit BusyCore(int loops)
    {
        sched_getaffinity(0, sizeof m_before, &m_before);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
        char shell[] = "/bin/sh";
        char option[] = "-c";
        char loop[] = "while :; do :; done";
        char* arguments[] = {shell, option, loop, nullptr};
        for (int i = 0; i < loops; ++i) {
            pid_t pid = 0;
            if (posix_spawn(&pid, shell, nullptr, nullptr, arguments, environ) == 0)
                m_loops.push_back(pid);
        }
    }
    ~BusyCore()
    {
        for (const pid_t pid : m_loops) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        sched_setaffinity(0, sizeof m_before, &m_before);
    }
    BusyCore(const BusyCore&) = delete;
    BusyCore& operator=(const BusyCore&) = delete;

private:
    cpu_set_t m_before;
    std::vector<pid_t> m_loops;
};

// Only the probe's own processor bound refuses a page for time: a probe that works slowly on a busy
// core is waited for however long its work takes; one that does not work at all (stopped, asleep)
// is ended once its processor time has not grown for the patience, and refused in words of its own.
TEST(ParseProbe, onlyAProbeThatStopsWorkingIsEndedByTheClock)
{
    FakeProbes probes;
    // All its work its own, reading the page too: a child's time is not the probe's.
    const QString slow = probes.script("slow",
                                       "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done; "
                                       "while read -r line; do :; done; "
                                       "while [ $i -lt 400000 ]; do i=$((i+1)); done; echo depth 3");
    {
        // A sixth of one core, less when the machine is busy: the probe's work takes longer than the
        // patience on the clock, and a moment's wait for the core does not.
        BusyCore busy(5);
        html::ParseProbe::setPatienceMs(2000);
        html::ParseProbe::setProgram(slow);
        QElapsedTimer clock;
        clock.start();
        const html::Verdict verdict = html::judgePage(QStringLiteral("<p>slow</p>"));
        EXPECT_EQ(verdict.outcome, Outcome::Read) << verdict.reason().toStdString();
        EXPECT_EQ(verdict.depth, 3);
        std::fprintf(stderr, "the slow probe took %lld ms on the busy core\n", static_cast<long long>(clock.elapsed()));
    }
    html::ParseProbe::setPatienceMs(1000);
    const char* noAnswer = "cannot be checked: the program that checks HTML pages did not answer";
    for (const auto& [name, body] : {std::pair{"stopped", "cat >/dev/null; kill -STOP $$"},
                                     std::pair{"asleep", "cat >/dev/null; exec sleep 60"},
                                     std::pair{"asleep before reading", "exec sleep 60"}}) {
        SCOPED_TRACE(name);
        html::ParseProbe::setProgram(
            probes.script(QString::fromUtf8(name).replace(u' ', u'-'), QString::fromUtf8(body)));
        const html::Document document(QStringLiteral("<p>x</p>"));
        EXPECT_EQ(document.verdict().outcome, Outcome::NoAnswer);
        EXPECT_EQ(document.refusalReason().toStdString(), noAnswer);
    }
    // Not kept: the page is judged again once the program answers.
    html::ParseProbe::setPatienceMs(2000);
    html::ParseProbe::setProgram(probes.script("answers", "while read -r line; do :; done; echo depth 2"));
    EXPECT_TRUE(html::judgePage(QStringLiteral("<p>x</p>")).read());
    html::ParseProbe::setPatienceMs(0);
    html::ParseProbe::setProgram({});
}

// The size bound is the page's as written: the programs make every line end CR LF, which the
// bound does not count against it. A page over it is refused with the size measured, unread.
TEST(ParseProbe, sizeBoundIsThePageAsWritten)
{
    FakeProbes probes;
    const QString count = probes.path("count");
    html::ParseProbe::setProgram(
        probes.script("reads", QStringLiteral("echo x >> '%1'; cat >/dev/null; echo depth 3").arg(count)));
    constexpr qsizetype bound = html::ParseProbe::maxBytes;
    // A one-line page one byte under the bound, its line end added on reading.
    const QByteArray oneLine = QByteArray(bound - 1, 'x') + "\r\n";
    // 15.5 MB of lines ending LF, each made CR LF.
    const QByteArray line = "<p>a line of the page</p>";
    const QByteArray lines = (line + "\r\n").repeated((bound - bound / 32) / (line.size() + 1));
    ASSERT_GT(lines.size(), bound);
    for (const auto& [name, page] :
         {std::pair{"16 MB less a byte, one line", oneLine}, std::pair{"15.5 MB with LF line ends", lines}}) {
        SCOPED_TRACE(name);
        const html::Verdict verdict = html::ParseProbe::judge(page);
        EXPECT_EQ(verdict.outcome, Outcome::Read) << verdict.reason().toStdString();
    }
    const html::Verdict over = html::ParseProbe::judge(QByteArray(bound + 1, 'x'));
    EXPECT_EQ(over.outcome, Outcome::TooLarge);
    EXPECT_EQ(over.reason().toStdString(), "is larger than 16 MB (16777217 bytes), more than the HTML reader takes");
    html::ParseProbe::setProgram({});
    EXPECT_EQ(fileText(count), QStringLiteral("x\nx\n"));
}

// Values in conditional comments read as the HTML tokenizer reads them, which the library's own
// tree shows for the same tag outside a comment: every named reference, numeric ones without ";",
// 128-159 as Windows-1252, NUL, line ends; names lower-cased in ASCII only.
TEST(HtmlDocument, startTagValuesAreTheTokenizers)
{
    const QChar nul(0);
    const struct
    {
        const char* name;
        QString written;
        QString value;
    } cases[] = {
        {"a named reference outside the markup characters", "images&sol;s.png", "images/s.png"},
        {"a numeric reference", "images/&#110;2.png", "images/n2.png"},
        {"a numeric reference without its semicolon", "&#97.png", "a.png"},
        {"a hexadecimal one without its semicolon", "&#x62.png", "b.png"},
        {"128-159 as Windows-1252", "&#150;&#x80;&#129;", QString::fromUtf8("\u2013\u20ac\u0081")},
        {"NUL", QStringLiteral("a") + nul + QStringLiteral("b"), QString::fromUtf8("a\ufffdb")},
        {"a numeric reference to NUL or past Unicode",
         "&#0;&#x110000;&#xD800;",
         QString::fromUtf8("\ufffd\ufffd\ufffd")},
        {"a named reference of two characters", "&NotEqualTilde;", QString::fromUtf8("\u2242\u0338")},
        {"a legacy reference without its semicolon", "&copy 2024 &lt", QString::fromUtf8("\u00a9 2024 <")},
        {"a legacy reference before a letter or '=' stays", "a.png?x=1&notit;&copy=2", "a.png?x=1&notit;&copy=2"},
        {"an unknown reference stays", "&nosuch;", "&nosuch;"},
        {"a quote as a reference", "say &quot;hi&quot; &apos;", "say \"hi\" '"},
        {"line ends", "a\r\nb\rc", "a\nb\nc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& quoted : {"\"" + QString(c.written).replace(u'"', QStringLiteral("&quot;")) + "\"",
                                      "'" + QString(c.written).replace(u'\'', QStringLiteral("&apos;")) + "'"}) {
            const QString tag = "<td background=" + quoted + ">";
            const QString inComment = "<table><tr><!--[if mso]>" + tag + "<![endif]--><td>x</td></tr></table>";
            const qsizetype comment = inComment.indexOf(tag);
            const QList<html::Element> tags = html::startTags(inComment, {comment, comment + tag.size()});
            ASSERT_EQ(tags.size(), 1);
            ASSERT_NE(tags[0].attribute(u"background"), nullptr);
            EXPECT_EQ(tags[0].attribute(u"background")->value, c.value);
            // The library's tokenizer, on the same tag outside the comment.
            const html::Document outside("<table><tr>" + tag + "</tr></table>");
            ASSERT_NE(outside.first(u"td"), nullptr);
            EXPECT_EQ(outside.first(u"td")->attribute(u"background")->value, c.value);
            const QList<html::PictureReference> pictures = html::pictureReferences(html::Document(inComment));
            ASSERT_EQ(pictures.size(), 1);
            EXPECT_EQ(pictures[0].address, c.value.trimmed());
        }
    }
    // Names: ASCII capitals fold, a Kelvin sign does not.
    const QString names = QString::fromUtf8("<!--[if mso]><TD BackGround=a.png><td bac\u212Aground=b.png>"
                                            "<V:FILL SRC=c.png><![endif]-->");
    const QList<html::Element> tags = html::startTags(names, {4, names.indexOf(QStringLiteral("<![endif]"))});
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].name, QStringLiteral("td"));
    EXPECT_EQ(tags[0].attribute(u"background")->value, QStringLiteral("a.png"));
    EXPECT_EQ(tags[1].attribute(u"background"), nullptr);
    EXPECT_EQ(tags[1].attributes[0].name, QString::fromUtf8("bac\u212Aground"));
    QStringList addresses;
    for (const html::PictureReference& picture : html::pictureReferences(html::Document("<p>x</p>" + names)))
        addresses << picture.address;
    EXPECT_EQ(addresses, QStringList({"a.png", "c.png"}));
}

} // namespace
