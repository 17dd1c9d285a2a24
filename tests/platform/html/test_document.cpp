#include "platform/html/CssUrls.h"
#include "platform/html/Document.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/PictureReferences.h"

#include <gtest/gtest.h>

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

// A page nested far deeper than any stack allows for a call a level is read whole; its one
// picture is found where it stands.
TEST(HtmlDocument, deepNestingIsReadWithoutRecursion)
{
    constexpr int depth = 100000;
    const QString picture = QStringLiteral("<img src=\"images/deep.png\">");
    const QString text = QStringLiteral("<span>").repeated(depth) + picture + QStringLiteral("</span>").repeated(depth);
    const html::Document document(text);
    EXPECT_EQ(document.elements().size(), depth + 1);
    const QList<html::PictureReference> references = html::pictureReferences(document);
    ASSERT_EQ(references.size(), 1);
    EXPECT_EQ(references[0].address, QStringLiteral("images/deep.png"));
    EXPECT_EQ(references[0].place.start, text.indexOf(QStringLiteral("images/deep.png")));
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
