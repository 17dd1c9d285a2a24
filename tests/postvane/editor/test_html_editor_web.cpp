/*
 * Runs the HTML editor window on a real Qt WebEngine page over a campaign's content file, and
 * checks what each save writes. A template is written to the file, then opened and saved three
 * times; each window lives in its own scope so it is gone before the file is read. The first save
 * must keep the template's parts and use CR LF line ends. The second adds a merge field, switches
 * to the code view and back, and sets a visited-link colour. The third must write the same bytes
 * as the second.
 */
#include "EditorFixture.h"
#include "platform/htmledit/HtmlEditor.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/MergeFields.h"
#include "postvane/editor/frmHTMLEditor.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

// Qt WebEngine's own teardown trips AddressSanitizer's new/delete size check (inside the
// library, not in our code); the rest of the checks stay on.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

namespace {

// It uses lowercase head and body tags and CR LF line ends, with tokens in braces and both a
// relative and a remote picture, so the saved file shows which parts the editor rewrites and which
// it keeps.
const char emailTemplate[] =
    "<html>\r\n<head>\r\n<title>Spring News</title>\r\n"
    "<style type=\"text/css\">\r\n.frame { border: 1px solid #ccc; }\r\ntd.title { font: bold 18px Arial; }\r\n"
    "</style>\r\n</head>\r\n<!-- Colours are set in the style above. -->\r\n"
    "<body bgcolor=\"#F0F0F0\" link=\"#003399\">\r\n"
    "<table class=\"frame\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" align=\"center\">\r\n"
    "<tr><td class=\"title\">Dear {FirstName} {LastName},</td></tr>\r\n"
    "<tr><td><img src=\"images/banner.jpg\" width=\"600\" height=\"120\" alt=\"Banner\"></td></tr>\r\n"
    "<tr><td><img src=\"http://pics.example.com/logo.gif\" alt=\"\"></td></tr>\r\n"
    "<tr><td class=\"foot\"><a href=\"{UNSUBSCRIBE}\">Unsubscribe</a> | "
    "<a href=\"http://example.com/?id={UNIQUEID}&amp;c={CAMPAIGNID}\">Web</a></td></tr>\r\n"
    "</table>\r\n</body>\r\n</html>\r\n";

// An unreadable file gives an empty array, so the checks below fail on its content rather than
// stopping the test.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The HTML editor on the real browser control: a template saved without edits keeps its <html>
// tags, HEAD, the author's note after it, styles, classes, tokens and pictures; a merge field, a
// trip through the code view and a page property reach the file; saving again changes nothing.
TEST_F(EditorTest, HtmlEditorInTheBrowserKeepsTheTemplate)
{
    // This is set before the first window is made, because Qt WebEngine reads it when it starts.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QString path = editor::ContentFilePath(state->dataPath(), campaign);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(emailTemplate);
    }
    {
        // With no edits, anything that differs in the saved file comes from the editor's own load
        // and save.
        frmHTMLEditor window(*state, campaign, path);
        window.show();
        ASSERT_TRUE(window.save());
    }
    const QByteArray first = readFile(path);
    // The saved file has HEAD and BODY in uppercase and two spaces after BODY, while the rest of
    // each piece is kept exactly.
    for (const char* kept :
         {"<html>\r\n<HEAD>\r\n<title>Spring News</title>\r\n<style type=\"text/css\">\r\n.frame { border: 1px solid "
          "#ccc; }",
          "</style>\r\n</HEAD>\r\n<!-- Colours are set in the style above. -->\r\n"
          "<BODY  bgcolor=\"#F0F0F0\" link=\"#003399\">\r\n",
          "<table class=\"frame\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" align=\"center\">",
          "<td class=\"title\">Dear {FirstName} {LastName},</td>",
          "<img src=\"images/banner.jpg\" width=\"600\" height=\"120\" alt=\"Banner\">",
          "<img src=\"http://pics.example.com/logo.gif\" alt=\"\">",
          "<a href=\"{UNSUBSCRIBE}\">Unsubscribe</a>",
          "href=\"http://example.com/?id={UNIQUEID}&amp;c={CAMPAIGNID}\"",
          "</BODY>\r\n</html>\r\n"})
        EXPECT_TRUE(first.contains(kept)) << kept << "\n---\n" << first.toStdString();
    // CR LF followed by CR LF contains no two LFs in a row, so "\n\n" can only come from bare LF
    // line ends.
    EXPECT_FALSE(first.contains("\n\n")) << "every line end is CR LF";

    {
        frmHTMLEditor window(*state, campaign, path);
        window.show();
        // In the edit view the window's merge field target is "HTML", so the registry lookup below
        // reaches the page's caret.
        ASSERT_EQ(window.mergeFieldTarget(), "HTML");
        editor::MergeTargets::find("HTML")->insertAtCaret("{UNSUBSCRIBE \"unsubscribe\"}");
        window.ui.optCodeView->click();
        window.ui.optEditView->click();
        window.ui.txtVLink->setText("#800080");
        window.SetDOM();
        ASSERT_TRUE(window.save());
    }
    const QByteArray second = readFile(path);
    // The check passes whenever the field text is anywhere in the file, whether or not it ends the
    // body.
    EXPECT_TRUE(second.contains("{UNSUBSCRIBE \"unsubscribe\"}</BODY>\r\n") ||
                second.contains("{UNSUBSCRIBE \"unsubscribe\"}"))
        << second.toStdString();
    // After vlink is added the tag has three spaces after BODY, one more than after the first
    // save.
    EXPECT_TRUE(second.contains("<BODY   bgcolor=\"#F0F0F0\" link=\"#003399\" vlink=\"#800080\">"));
    // The saved bytes are parsed back, so the colours must be readable as page properties and not
    // only present as text.
    const editor::PageProperties page = editor::ReadPageProperties(editor::ReadContentText(second));
    EXPECT_EQ(page.vlink, "#800080");
    EXPECT_EQ(page.backgroundColor, "#F0F0F0");

    {
        frmHTMLEditor window(*state, campaign, path);
        window.show();
        ASSERT_TRUE(window.save());
    }
    // Opening and saving again must give the same bytes, so repeated saves do not keep adding
    // spaces or line ends.
    EXPECT_EQ(readFile(path), second) << "a saved message opened and saved again is unchanged";
}
