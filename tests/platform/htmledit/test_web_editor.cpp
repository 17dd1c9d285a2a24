/*
 * Runs the web-based editor and preview in a real browser page. A template must keep its markup,
 * merge fields and entities through a round trip. Each formatting command must change only the
 * selected text, with the surrounding styles left byte for byte. The preview must refuse a page's
 * own refresh and keep the file's text. Each test sets the sandbox variable before building its
 * first web widget, and each command case builds its own editor, so no page state carries from one
 * case to the next.
 */
#include "platform/htmledit/FixedPage.h"
#include "platform/htmledit/HtmlPreview.h"
#include "platform/htmledit/WebHtmlEditor.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace htmledit;

// Qt WebEngine's own teardown trips AddressSanitizer's new/delete size check (inside the
// library, not in our code); the rest of the checks stay on.
extern "C" const char* __asan_default_options()
{
    // Only this one check is turned off; the sanitizer's other checks stay on.
    return "new_delete_type_mismatch=0";
}

namespace {

// The head's script would set the title to 'ran', so a title still reading "News" proves that
// scripts never ran. The {UNSUBSCRIBE} inside an href and the &amp; in a URL are the pieces the
// round trip must leave untouched.
const char templateHtml[] =
    "<html><head><title>News</title>\r\n"
    "<style>.head { color: #336699; } td.cell { padding: 4px; }</style>\r\n"
    "<script>document.title = 'ran';</script></head>\r\n"
    "<body bgcolor=\"#EEEEEE\">\r\n"
    "<table class=\"frame\" width=\"600\" cellpadding=\"0\"><tr><td class=\"cell head\">Hello "
    "{FirstName},</td></tr>\r\n"
    "<tr><td class=\"cell\"><img src=\"images/logo.gif\" alt=\"Logo\" width=\"120\"></td></tr>\r\n"
    "<tr><td><a href=\"{UNSUBSCRIBE}\">Leave</a> <a href=\"http://example.com/?a=1&amp;b=2\">Site</a></td></tr>"
    "</table>\r\n"
    "</body></html>";

} // namespace

// The real control on a browser page: a template keeps its markup, merge fields go in at the
// caret, the code view's edits reach the page, and the page's own scripts never run.
TEST(WebHtmlEditor, TemplateRoundTrip)
{
    // Set before the editor builds its web view, so the browser starts without its sandbox.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    WebHtmlEditor editor;
    editor.resize(640, 480);
    editor.show();
    editor.setDocumentHtml(QString::fromUtf8(templateHtml));

    const std::optional<QString> body = editor.documentHtml();
    // documentHtml answers with an optional; the checks below dereference it, so the test stops
    // here when no body came back.
    ASSERT_TRUE(body);
    for (const char* kept : {"<table class=\"frame\" width=\"600\" cellpadding=\"0\">",
                             "<td class=\"cell head\">Hello {FirstName},</td>",
                             "<img src=\"images/logo.gif\" alt=\"Logo\" width=\"120\">",
                             "<a href=\"{UNSUBSCRIBE}\">Leave</a>",
                             "href=\"http://example.com/?a=1&amp;b=2\""})
        EXPECT_TRUE(body->contains(QLatin1String(kept))) << kept << "\n" << body->toStdString();
    // The template's own title still shows here, so the page script did not replace it.
    EXPECT_EQ(editor.runScript("document.title")->toString(), "News") << "page script ran";
    // Design mode is what makes the loaded page editable in place.
    EXPECT_EQ(editor.runScript("document.designMode")->toString(), "on");

    // No caret yet: the field goes to the end of the body.
    editor.insertAtCaret("{UNSUBSCRIBE \"unsubscribe\"}");
    const QString inserted = editor.documentHtml().value_or(QString());
    EXPECT_TRUE(inserted.contains("{UNSUBSCRIBE \"unsubscribe\"}")) << inserted.toStdString();
    // The body read before the insert must be the start of the new one, so the field was appended
    // and nothing ahead of it changed.
    EXPECT_TRUE(inserted.startsWith(body->trimmed())) << inserted.toStdString();

    std::vector<int> views;
    QObject::connect(&editor, &HtmlEditor::viewChanged, [&](int v) { views.push_back(v); });
    editor.toggleView();
    EXPECT_EQ(editor.view(), View::Code);
    // The code view opens on exactly the HTML the page returned after the insert.
    EXPECT_EQ(editor.codeView()->toPlainText(), inserted);
    // With the code view's cursor at its end, the next insert appends there. The second toggle
    // then carries that edit back into the page.
    editor.codeView()->moveCursor(QTextCursor::End);
    editor.insertAtCaret("<p class=\"foot\">{CAMPAIGNID}</p>");
    editor.toggleView();
    EXPECT_EQ(views, (std::vector<int>{-1, 0}));
    const QString edited = editor.documentHtml().value_or(QString());
    EXPECT_TRUE(edited.endsWith("<p class=\"foot\">{CAMPAIGNID}</p>")) << edited.toStdString();
    EXPECT_TRUE(edited.contains("<a href=\"{UNSUBSCRIBE}\">Leave</a>"));
    // The merge field survives as plain text in the page's text view.
    EXPECT_EQ(editor.documentText().value_or(QString()).contains("Hello {FirstName},"), true);

    // Page properties change the shown body only.
    editor.setBodyLook({.bgColor = "#FF0000", .noRepeat = true, .link = "#0000FF"});
    // setBodyLook writes the colour as a bgcolor attribute and the no-repeat as an inline style on
    // the shown body.
    EXPECT_EQ(editor.runScript("document.body.getAttribute('bgcolor')")->toString(), "#FF0000");
    EXPECT_EQ(editor.runScript("document.body.style.backgroundRepeat")->toString(), "no-repeat");
    // Body looks set this way stay out of the returned HTML, which is identical to the text from
    // before the call.
    EXPECT_EQ(editor.documentHtml().value_or(QString()), edited);
}

// A formatting command changes the selection's markup and nothing around it: the cell's font
// shorthand, its colours and the sibling cells stay as they were written. Taking a format off
// text that has it through a tag, a cell's or heading's style or a class leaves that style's
// text byte for byte.
TEST(WebHtmlEditor, CommandsChangeOnlyTheSelection)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Only the first cell is ever selected. The other cells carry font shorthands, colours and a
    // class that must come back unchanged.
    const char row[] = "<table><tbody><tr>"
                       "<td style=\"font: 16px/24px Arial, sans-serif; color: #333333;\">Hello world</td>"
                       "<td style=\"font: bold 14px Arial; color:#F4F4F7\">Two</td>"
                       "<td style=\"font-weight: 300; color:#51545E\">Three</td>"
                       "<td class=\"x\">Four</td><td><span style=\"font:12px Arial\">Five</span></td>"
                       "</tr></tbody></table>";
    // Written with spacing that a browser would normalise if it rewrote the style, so an exact
    // match shows the style text was left alone.
    const char cellStyle[] = "color: #000000; padding: 10px 20px 10px 20px; border: 0";
    const struct
    {
        const char* name;
        const char* command;
        QString body;
        // A CSS selector. start and end are character offsets into its first text node: 6 to 11 of
        // "Hello world" selects "world", and 2 to 5 selects "llo".
        const char* selected; // the element whose first text node holds the selection
        int start;
        int end;
        QString expected;
    } cases[] = {
        {"bold", "Bold", row, "td", 6, 11, QString(row).replace("Hello world</td>", "Hello <b>world</b></td>")},
        {"italic", "Italic", row, "td", 6, 11, QString(row).replace("Hello world</td>", "Hello <i>world</i></td>")},
        {"underline",
         "Underline",
         row,
         "td",
         6,
         11,
         QString(row).replace("Hello world</td>", "Hello <u>world</u></td>")},
        {"bold through <b>",
         "Bold",
         QStringLiteral("<table><tbody><tr><td style=\"%1\"><b>Hello world</b></td></tr></tbody></table>")
             .arg(cellStyle),
         "td b",
         2,
         5,
         QStringLiteral("<table><tbody><tr><td style=\"%1\"><b>He</b>llo<b> world</b></td></tr></tbody></table>")
             .arg(cellStyle)},
        {"bold through the cell's style",
         "Bold",
         QStringLiteral("<table><tbody><tr><td style=\"font-weight: bold; %1\">Hello world</td></tr></tbody></table>")
             .arg(cellStyle),
         "td",
         6,
         11,
         QStringLiteral("<table><tbody><tr><td style=\"font-weight: bold; %1\">Hello <span style=\"font-weight: "
                        "normal\">world</span></td></tr></tbody></table>")
             .arg(cellStyle)},
        {"bold through a class",
         "Bold",
         QStringLiteral("<style>.strong { font-weight: 700; }</style>"
                        "<table><tbody><tr><td class=\"strong\" style=\"%1\">Hello world</td></tr></tbody></table>")
             .arg(cellStyle),
         "td",
         6,
         11,
         QStringLiteral("<style>.strong { font-weight: 700; }</style>"
                        "<table><tbody><tr><td class=\"strong\" style=\"%1\">Hello <span style=\"font-weight: "
                        "normal\">world</span></td></tr></tbody></table>")
             .arg(cellStyle)},
        {"italic through the heading's style",
         "Italic",
         QStringLiteral("<h1 style=\"font-style: italic; %1\">Hello world</h1>").arg(cellStyle),
         "h1",
         0,
         5,
         QStringLiteral("<h1 style=\"font-style: italic; %1\"><span style=\"font-style: normal\">Hello</span> "
                        "world</h1>")
             .arg(cellStyle)},
        {"underline through <u>",
         "Underline",
         QStringLiteral("<p style=\"%1\"><u>Hello <a href=\"#a\">big</a> world</u></p>").arg(cellStyle),
         "u",
         0,
         5,
         QStringLiteral("<p style=\"%1\">Hello<u> <a href=\"#a\">big</a> world</u></p>").arg(cellStyle)},
        {"underline through <u> on a link, which underlines it still",
         "Underline",
         QStringLiteral("<p style=\"%1\"><u>Hello <a href=\"#a\">big</a> world</u></p>").arg(cellStyle),
         "a",
         0,
         3,
         QStringLiteral("<p style=\"%1\"><u>Hello <a href=\"#a\">big</a> world</u></p>").arg(cellStyle)},
        {"bold through <b> on a whole link, which comes out whole",
         "Bold",
         QStringLiteral("<p style=\"%1\"><b>Hello <a href=\"#a\">big</a> world</b></p>").arg(cellStyle),
         "a",
         0,
         3,
         QStringLiteral("<p style=\"%1\"><b>Hello </b><a href=\"#a\">big</a><b> world</b></p>").arg(cellStyle)},
    };
    // A fresh editor for each case keeps an earlier selection or command from leaking into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebHtmlEditor editor;
        editor.resize(800, 400);
        editor.show();
        editor.setDocumentHtml(QStringLiteral("<html><head></head><body>") + c.body + QStringLiteral("</body></html>"));
        // The script selects the range and returns the selected text, but the assertion only
        // checks that an answer came back.
        ASSERT_TRUE(
            editor.runScript(QStringLiteral("(function() { var t = document.querySelector('%1').firstChild;"
                                            " var r = document.createRange(); r.setStart(t, %2); r.setEnd(t, %3);"
                                            " var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);"
                                            " return s.toString(); })()")
                                 .arg(QLatin1String(c.selected))
                                 .arg(c.start)
                                 .arg(c.end)));
        // Each command's action is found by an object name equal to the command, such as "Bold".
        QAction* action = editor.findChild<QAction*>(QLatin1String(c.command));
        ASSERT_NE(action, nullptr);
        action->trigger();
        const std::optional<QString> body = editor.documentHtml();
        ASSERT_TRUE(body);
        // The whole body is compared, so any change outside the selection fails the case, not just
        // a missing format.
        EXPECT_EQ(body->trimmed().toStdString(), c.expected.toStdString());
    }
}

// The preview shows the message it was given: a refresh in it is refused and the text stays.
TEST(HtmlPreview, ARefreshNeverReplacesThePreview)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The head asks for an immediate refresh to another file, which the preview must not follow.
    const QString path = folder.filePath("1.html");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<HEAD><meta http-equiv=\"refresh\" content=\"0;url=file:///etc/passwd\"></HEAD>"
               "<BODY><p>Preview text</p></BODY>");
    file.close();

    HtmlPreview preview(true);
    preview.resize(400, 300);
    preview.show();
    preview.navigate(QUrl::fromLocalFile(path));
    // The view and its page are found by type. Only a FixedPage reports refused navigations.
    auto* view = preview.findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    auto* page = qobject_cast<FixedPage*>(view->page());
    ASSERT_NE(page, nullptr);
    QList<QUrl> refused;
    // Connected before any waiting, so a refusal made while the page loads is still recorded.
    QObject::connect(page, &FixedPage::navigationRefused, [&](const QUrl& url) { refused.append(url); });
    // Each step waits for the page itself, however slowly a starved core lays it out; the whole
    // stays within CTest's limit, so a page that never answers is named here.
    const QDeadlineTimer deadline(250000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isShown(); }, int(deadline.remainingTime())))
        << "the page never showed the file";
    // A refusal must actually happen, which shows the refresh was attempted and blocked rather
    // than never reached.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !refused.isEmpty(); }, int(deadline.remainingTime())))
        << "the refresh was never tried";
    QString text;
    // The text arrives through a callback, so it is polled until it fills in. The file's own text
    // is the proof that the page was not replaced.
    page->toPlainText([&](const QString& t) { text = t; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, int(deadline.remainingTime())))
        << "the page never gave its text";
    EXPECT_EQ(text.trimmed(), "Preview text");
}
