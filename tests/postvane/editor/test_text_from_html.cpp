/*
 * Feeds HTML samples through editor::TextFromHtml and checks the plain text it yields. The samples
 * cover block and line breaks, whitespace folding, link addresses, lists, entities, Windows-1252
 * code points, tables, skipped head content and empty input. They sit in one table walked by a
 * single test, and a scoped trace labels each failure with its case name.
 */
#include "postvane/editor/TextFromHtml.h"

#include <gtest/gtest.h>

namespace {

// One conversion case: a label for the failure trace, the HTML given, and the text expected,
// written with \n line ends.
struct TextCase
{
    const char* name;
    // Input read as UTF-8; the empty string stands for an empty document and must give empty text.
    const char* html;
    const char* text;
};

// Expected texts use \n; the converter ends lines with CR LF.
// clang-format off
constexpr TextCase textCases[] = {
    {"one paragraph", "<html><body><p>Hello</p></body></html>", "Hello"},
    {"paragraphs", "<p>One</p><p>Two</p>", "One\n\nTwo"},
    {"line breaks", "<p>One<br>Two<br/>Three</p>", "One\nTwo\nThree"},
    {"double break", "<p>One<br><br>Two</p>", "One\n\nTwo"},
    {"divs", "<div>One</div><div>Two</div>", "One\nTwo"},
    {"heading", "<h1>Title</h1><p>Body</p>", "Title\n\nBody"},
    {"whitespace", "<p>  many\n   blanks\tand\r\nlines  </p>", "many blanks and lines"},
    {"link", "<p>See <a href=\"https://example.com/a\">our site</a> now</p>", "See our site (https://example.com/a) now"},
    {"link that is its address", "<a href=\"https://example.com/\">https://example.com/</a>", "https://example.com/"},
    {"mail link", "<a href=\"mailto:ann@example.com\">ann@example.com</a>", "ann@example.com"},
    {"page anchor", "<a href=\"#top\">Top</a>", "Top"},
    {"links left open", "<p><a href=\"http://a.example/\">one<a href=\"http://b.example/\">two</p>", "one (http://a.example/)two (http://b.example/)"},
    {"bold link", "<a href=\"http://x.example/\">a <b>bold</b> link</a>.", "a bold link (http://x.example/)."},
    {"bullets", "<ul><li>One</li><li>Two</li></ul>", "* One\n* Two"},
    {"numbers", "<ol><li>One</li><li>Two</li></ol>", "1. One\n2. Two"},
    {"list after paragraph", "<p>Items:</p><ul><li>A</li></ul><p>End</p>", "Items:\n\n* A\n\nEnd"},
    {"nested list", "<ul><li>A<ul><li>B</li></ul></li></ul>", "* A\n  * B"},
    {"named entities", "<p>Fish &amp; chips &lt;3 &quot;q&quot; caf&eacute; &copy; &euro;5</p>", "Fish & chips <3 \"q\" caf\u00e9 \u00a9 \u20ac5"},
    {"numeric entities", "<p>&#65;&#x42; &#8364;</p>", "AB \u20ac"},
    {"windows-1252 references", "<p>It&#146;s &#147;quoted&#148; &#150; &#128;</p>", "It\u2019s \u201cquoted\u201d \u2013 \u20ac"},
    {"windows-1252 characters", "<p>It\u0092s \u0080 5</p>", "It\u2019s \u20ac 5"},
    {"no-break spaces", "<p>a&nbsp;b</p>", "a b"},
    {"table cells", "<table><tr><td>Name</td><td>Price</td></tr><tr><td>Tea</td><td>$2</td></tr></table>", "Name\tPrice\nTea\t$2"},
    {"layout table", "<table><tr><td><p>Top</p></td></tr><tr><td><p>Bottom</p></td></tr></table>", "Top\n\nBottom"},
    {"empty cells", "<table><tr><td></td><td>Only</td><td> </td></tr></table>", "Only"},
    {"head, style and script", "<html><head><title>T</title><style>p{color:red}</style>" "<script>var x = 1;</script></head><body><p>Body</p></body></html>", "Body"},
    {"merge fields", "<p>Dear {FirstName},</p><p><a href=\"{UNSUBSCRIBE}\">Unsubscribe</a></p>", "Dear {FirstName},\n\nUnsubscribe ({UNSUBSCRIBE})"},
    {"picture", "<p>A<img src=\"x.jpg\" alt=\"pic\">B</p>", "AB"},
    {"comment", "<p>A<!-- hidden -->B</p>", "AB"},
    {"empty document", "", ""},
};
// clang-format on

} // namespace

TEST(TextFromHtml, convertsEachDocument)
{
    for (const TextCase& c : textCases) {
        SCOPED_TRACE(c.name);
        // Each \n of the expected text becomes CR LF, so the case "One\n\nTwo" is compared as One,
        // CR LF, CR LF, Two.
        const QString expected = QString::fromUtf8(c.text).replace(u'\n', QStringLiteral("\r\n"));
        // Both sides are turned into std::string so that gtest prints a mismatch as readable text.
        EXPECT_EQ(editor::TextFromHtml(QString::fromUtf8(c.html)).toStdString(), expected.toStdString());
    }
}
