/*
 * Tests the HTML editor window with a fake visual editor put in by a scoped factory, so no browser
 * page is needed. The fixture opens frmHTMLEditor on the fixture campaign's content file, counts
 * calls of its saved callback, and reads and writes that file directly. The tests follow a message
 * from the file or from the HTMLMessage column of tblCampaigns into the visual or raw view. They
 * then go through page properties, the HEAD editor, import, clear, image insertion and view
 * buttons to Save. Save writes the composed page with CR LF line ends, sets the legacy column to
 * null and stores DisableWYSIWYG for the view in use.
 */
#include "EditorFixture.h"
#include "LockedFolder.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/TestPrompt.h"
#include "platform/htmledit/FakeHtmlEditor.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/MergeFields.h"
#include "postvane/editor/frmHEADEditor.h"
#include "postvane/editor/frmHTMLEditor.h"
#include "postvane/editor/frmPageProperties.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>

using htmledit::FakeHtmlEditor;

namespace {

class HtmlEditorTest : public EditorTest
{
protected:
    std::unique_ptr<frmHTMLEditor> open()
    {
        // The callback counts successful saves, so a test can tell whether the caller was told the
        // message was saved.
        auto window = std::make_unique<frmHTMLEditor>(*state, campaign, path(), [this] { ++savedCount; });
        window->show();
        return window;
    }
    QString path() const { return ContentFilePathFor(campaign); }
    QString ContentFilePathFor(qint64 id) const { return editor::ContentFilePath(state->dataPath(), id); }
    // The cast holds because the factory member makes every visual editor a FakeHtmlEditor while
    // the fixture lives.
    static FakeHtmlEditor& fake(frmHTMLEditor& w) { return *static_cast<FakeHtmlEditor*>(w.ui.HTMLed1); }

    QByteArray fileBytes()
    {
        QFile file(path());
        // A file that cannot be opened reads as "<missing>", so it never equals an expected empty
        // or real content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void writeFile(const QByteArray& bytes)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Declared as a member, the factory is in place before any window is opened and stays for the
    // whole test.
    htmledit::ScopedHtmlEditorFactory factory{[](QWidget* parent) { return new FakeHtmlEditor(parent); }};
    int savedCount = 0;
};

// The template's lines end in CR LF. Its body has attributes, a merge field and an UNSUBSCRIBE
// link, so both the page properties and the composed output can be checked.
const char templateFile[] = "<html><head>\r\n<title>News</title>\r\n<style>.a{color:red}</style>\r\n</head>\r\n"
                            "<body bgcolor=\"#FFFFFF\" link=\"#0000FF\"><p class=\"a\">Hi {FirstName}</p>\r\n"
                            "<a href=\"{UNSUBSCRIBE}\">out</a></body></html>\r\n";

// The text boxes hold line ends as LF; the file writer makes them CR LF again.
QString lf(QString text)
{
    return text.replace("\r\n", "\n");
}

} // namespace

TEST_F(HtmlEditorTest, OpensTheFileAndSavesItComposed)
{
    writeFile(templateFile);
    auto window = open();
    EXPECT_EQ(window->windowTitle(), "HTML Editor - Spring");
    EXPECT_EQ(window->mergeFieldTarget(), "HTML");
    EXPECT_TRUE(window->ui.txtHTML->isHidden());
    EXPECT_FALSE(window->ui.optCodeView->isHidden());
    const editor::PageProperties page = window->pageProperties();
    EXPECT_EQ(page.head, "<title>News</title>\n<style>.a{color:red}</style>");
    EXPECT_EQ(page.backgroundColor, "#FFFFFF");
    EXPECT_EQ(page.link, "#0000FF");
    EXPECT_EQ(fake(*window).bodyLook().bgColor, "#FFFFFF");
    // The raw box is filled even in visual view, with the file's text in LF form.
    EXPECT_EQ(window->ui.txtHTML->toPlainText(), lf(templateFile));

    // The picker's "HTML" target writes at the visual view's caret.
    editor::MergeTarget* target = editor::MergeTargets::find("HTML");
    ASSERT_NE(target, nullptr);
    // The fake puts the caret at the body's end, so the field lands just before </BODY> in the
    // saved file.
    target->insertAtCaret("{UNSUBSCRIBE \"unsubscribe\"}");

    // Setting the legacy column and DisableWYSIWYG first shows that a save from the visual view
    // sets the column to null and DisableWYSIWYG to 0.
    masterSql("UPDATE tblCampaigns SET HTMLMessage = 'old', DisableWYSIWYG = -1 WHERE CampaignID = ?", {campaign});
    ASSERT_TRUE(window->save());
    EXPECT_EQ(savedCount, 1);
    EXPECT_EQ(fileBytes(),
              "<html>\r\n<HEAD>\r\n<title>News</title>\r\n<style>.a{color:red}</style>\r\n</HEAD>\r\n"
              "<BODY  bgcolor=\"#FFFFFF\" link=\"#0000FF\">\r\n"
              "<p class=\"a\">Hi {FirstName}</p>\r\n<a href=\"{UNSUBSCRIBE}\">out</a>{UNSUBSCRIBE \"unsubscribe\"}"
              "</BODY>\r\n</html>\r\n");
    EXPECT_TRUE(campaignValue("HTMLMessage").isNull());
    EXPECT_EQ(campaignValue("DisableWYSIWYG").toLongLong(), 0);
}

TEST_F(HtmlEditorTest, LegacyColumnRawViewAndViewSwitch)
{
    // No content file exists, so the window loads the legacy column. DisableWYSIWYG -1 opens the
    // raw view with its own merge target.
    masterSql("UPDATE tblCampaigns SET HTMLMessage = ?, DisableWYSIWYG = -1 WHERE CampaignID = ?",
              {"<HEAD>\r\n<title>Old</title>\r\n</HEAD><BODY bgcolor=\"#000000\"><p>x</p></BODY>", campaign});
    auto window = open();
    EXPECT_EQ(window->mergeFieldTarget(), "HTMLNOWYSIWYG");
    EXPECT_FALSE(window->ui.txtHTML->isHidden());
    EXPECT_TRUE(window->ui.optEditView->isHidden());
    EXPECT_EQ(window->ui.txtHead->toPlainText(), "<title>Old</title>");
    EXPECT_EQ(window->ui.txtBackgroundColor->text(), "") << "the legacy branch reads only the HEAD";

    // Raw to visual: the text and its page properties travel along.
    window->ui.txtHTML->setPlainText("<HEAD><style>p{}</style></HEAD><body vlink=\"#123456\"><p>typed</p></body>");
    // Switching to the visual view parses the raw text: body content goes to the editor, body
    // attributes to the colour fields, and HEAD content to txtHead.
    window->ui.cbDisableWYSIWYG->click();
    EXPECT_EQ(window->mergeFieldTarget(), "HTML");
    EXPECT_EQ(fake(*window).documentHtml(), "<p>typed</p>");
    EXPECT_EQ(window->ui.txtVLink->text(), "#123456");
    EXPECT_EQ(window->ui.txtHead->toPlainText(), "<style>p{}</style>");

    // Visual to raw: the raw box gets the composed document.
    window->ui.cbDisableWYSIWYG->click();
    EXPECT_EQ(window->ui.txtHTML->toPlainText(),
              lf("<HEAD>\r\n<style>p{}</style>\r\n</HEAD>\r\n<BODY vlink=\"#123456\">\r\n<p>typed</p></BODY>"));
    ASSERT_TRUE(window->save());
    EXPECT_EQ(fileBytes(),
              "<HEAD>\r\n<style>p{}</style>\r\n</HEAD>\r\n<BODY vlink=\"#123456\">\r\n<p>typed</p></BODY>\r\n");
    // The save came from the raw view, so DisableWYSIWYG stays -1.
    EXPECT_EQ(campaignValue("DisableWYSIWYG").toLongLong(), -1);
}

TEST_F(HtmlEditorTest, FailedSaveKeepsWindowFileAndRow)
{
    writeFile("<p>old</p>\r\n");
    masterSql("UPDATE tblCampaigns SET HTMLMessage = 'copy', DisableWYSIWYG = -1 WHERE CampaignID = ?", {campaign});
    auto window = open();
    window->ui.txtHTML->setPlainText("<p>new</p>");
    TestPrompt prompt;
    // The Ok answers the single error box the failed save shows.
    prompt.queue(QMessageBox::Ok);
    {
        // The content folder is read-only only within this block, so the save fails and the later
        // file reads still work.
        const LockedFolder locked(home.file("data/content"));
        if (!locked.isLocked())
            GTEST_SKIP() << "cannot make the folder read-only here";
        EXPECT_FALSE(window->save());
    }
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].title, "Error");
    EXPECT_TRUE(prompt.prompts()[0].text.startsWith("The HTML message could not be saved:"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(savedCount, 0);
    EXPECT_EQ(fileBytes(), "<p>old</p>\r\n");
    EXPECT_EQ(campaignValue("HTMLMessage").toString(), "copy");
    EXPECT_EQ(window->ui.txtHTML->toPlainText(), "<p>new</p>");
}

// A page the editor refuses (here one nested past the reader's bound) still names its campaign
// in the caption, says why it is not shown and cannot be saved over.
TEST_F(HtmlEditorTest, RefusedPageKeepsTheCaption)
{
    // 5000 nested div levels, more than the page reader accepts.
    writeFile("<html><head><title>Deep</title></head><body>" + QByteArray("<div>").repeated(5000) + "</body></html>");
    auto window = open();
    EXPECT_EQ(window->windowTitle(), "HTML Editor - Spring");
    EXPECT_TRUE(window->ui.loadError->isVisibleTo(window.get()));
    EXPECT_TRUE(window->ui.loadError->text().contains("deeper than")) << window->ui.loadError->text().toStdString();
    EXPECT_FALSE(window->ui.cmdSave->isEnabled());
}

TEST_F(HtmlEditorTest, ImportLimitAndLineBreaks)
{
    auto window = open();
    const QString big = home.file("big.htm");
    const QString fits = home.file("fits.htm");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64001, 'x'));
        QFile small(fits);
        ASSERT_TRUE(small.open(QIODevice::WriteOnly));
        // The literal is 44 bytes, so padding with 64000 - 44 spaces makes the file exactly 64,000
        // bytes, the largest import allowed; big.htm is one byte over.
        small.write("<HEAD>h</HEAD>\n<body link=\"#111111\">B</body>" + QByteArray(64000 - 44, ' '));
    }
    TestPrompt prompt;
    // The text answers the file chooser and Ok dismisses the size message.
    prompt.queueText(big).queue(QMessageBox::Ok);
    window->importFile();
    EXPECT_EQ(prompt.texts().last(), "Not able to import files greater then 64,000 bytes (64k)");
    EXPECT_EQ(window->ui.txtHTML->toPlainText(), "");

    // No declines the import, so the raw box stays empty.
    prompt.queueText(fits).queue(QMessageBox::No);
    window->importFile();
    EXPECT_EQ(window->ui.txtHTML->toPlainText(), "");

    prompt.queueText(fits).queue(QMessageBox::Yes);
    window->importFile();
    EXPECT_EQ(prompt.pending(), 0);
    EXPECT_TRUE(window->ui.txtHTML->toPlainText().startsWith("\n<HEAD>h</HEAD>\n<body link"));
    EXPECT_EQ(window->ui.txtHead->toPlainText(), "h");
    EXPECT_EQ(window->ui.txtLink->text(), "#111111");
    EXPECT_EQ(fake(*window).bodyLook().link, "#111111");
    QSettings settings("Postvane", "Postvane");
    // The folder of the last imported file is kept with a trailing slash.
    EXPECT_EQ(settings.value("HTMLEditorImport/Path").toString(), home.path() + "/");
}

TEST_F(HtmlEditorTest, PagePropertiesAndHeadEditor)
{
    auto window = open();
    window->ui.txtBackgroundColor->setText("#ff8000");
    window->ui.txtLink->setText("#FFF");
    window->ui.txtVLink->setText("#00FF00");
    {
        frmPageProperties dialog(*window, campaign);
        EXPECT_TRUE(dialog.ui.rows[0].use->isChecked());
        EXPECT_FALSE(dialog.ui.rows[2].use->isChecked());
        // The dialog keeps colours as integers with red in the low byte: "#ff8000" reads as
        // 0x0080FF. "#FFF" reads as 0xFFF, which writes back as "#FF0F00".
        EXPECT_EQ(dialog.ui.rows[1].colour, 0xFFF);
        dialog.ui.rows[2].use->setChecked(true); // no colour chosen: white
        dialog.ui.rows[3].use->setChecked(false);
        TestPrompt prompt;
        // The first answer cancels the colour choice for the background row, so it keeps its
        // colour. The second picks a colour for the visited-link row, which is unchecked and so
        // writes nothing.
        prompt.queue(PromptAnswer::cancelled()).queue(PromptAnswer::chosen(QColor(0x12, 0x34, 0x56)));
        dialog.chooseColour(0);
        EXPECT_EQ(dialog.ui.rows[0].colour, 0x0080FF);
        dialog.chooseColour(3);
        dialog.ui.txtBackgroundImageURL->setText("/pics/bg.gif");
        dialog.ui.cbBackgroundNoRepeat->setChecked(true);
        dialog.save();
    }
    EXPECT_EQ(window->ui.txtBackgroundColor->text(), "#FF8000");
    EXPECT_EQ(window->ui.txtLink->text(), "#FF0F00");
    EXPECT_EQ(window->ui.txtALink->text(), "#FFFFFF");
    EXPECT_EQ(window->ui.txtVLink->text(), "") << "a colour is used only while its box is checked";
    EXPECT_EQ(window->ui.txtBackground->text(), "/pics/bg.gif");
    EXPECT_TRUE(window->ui.cbBackgroundNoRepeat->isChecked());

    // A colour name from a template stops the load; Save writes what the dialog shows.
    window->ui.txtLink->setText("blue");
    {
        frmPageProperties dialog(*window, campaign);
        EXPECT_TRUE(dialog.ui.rows[0].use->isChecked());
        // "blue" is not a hex colour, so the link row loads unchecked.
        EXPECT_FALSE(dialog.ui.rows[1].use->isChecked());
        {
            frmHEADEditor head(*window, campaign);
            EXPECT_EQ(head.windowTitle(), QString("HEAD Editor - %1").arg(campaign));
            head.ui.txtHead->setPlainText("<title>New</title>");
            // The HEAD editor writes into the window at once, so rejecting the properties dialog
            // afterwards does not undo it.
            head.save();
        }
        dialog.reject();
    }
    EXPECT_EQ(window->ui.txtHead->toPlainText(), "<title>New</title>");
    EXPECT_EQ(window->ui.txtLink->text(), "blue") << "Cancel leaves the fields";
    EXPECT_TRUE(window->ui.cbBackgroundNoRepeat->isChecked());
}

TEST_F(HtmlEditorTest, ClearRemoteImageAndViewButtons)
{
    writeFile(templateFile);
    auto window = open();
    window->ui.cbBackgroundNoRepeat->setChecked(true);
    TestPrompt prompt;
    // No keeps the message; Yes clears the head, colour fields and document, but not the no-repeat
    // box.
    prompt.queue(QMessageBox::No).queue(QMessageBox::Yes);
    window->clearMessageAsked();
    EXPECT_NE(window->ui.txtHead->toPlainText(), "");
    window->clearMessageAsked();
    EXPECT_EQ(window->ui.txtHead->toPlainText(), "");
    EXPECT_EQ(window->ui.txtLink->text(), "");
    EXPECT_EQ(fake(*window).documentHtml(), "");
    EXPECT_TRUE(window->ui.cbBackgroundNoRepeat->isChecked());

    // The first RemoteImage run is cancelled and inserts nothing; the second gets the URL.
    prompt.queue(PromptAnswer::cancelled()).queueText("http://x.example/a.png");
    EXPECT_TRUE(fake(*window).runCommand("RemoteImage"));
    EXPECT_EQ(fake(*window).documentHtml(), "");
    EXPECT_TRUE(fake(*window).runCommand("RemoteImage"));
    EXPECT_EQ(fake(*window).documentHtml(), "<img src=\"http://x.example/a.png\">");
    // Command names are matched with letter case, so the lower-case name is not run.
    EXPECT_FALSE(fake(*window).runCommand("remoteimage"));
    // The third prompt: the first two were the clear questions.
    EXPECT_EQ(prompt.prompts()[2].title, "Insert Image From URL");

    // One click, one toggle: setting the buttons after the change toggles nothing.
    window->ui.optCodeView->click();
    EXPECT_EQ(fake(*window).view(), htmledit::View::Code);
    EXPECT_TRUE(window->ui.optCodeView->isChecked());
    // Clicking the already checked code button leaves the view as it is.
    window->ui.optCodeView->click();
    EXPECT_EQ(fake(*window).view(), htmledit::View::Code);
    window->ui.optEditView->click();
    EXPECT_EQ(fake(*window).view(), htmledit::View::Edit);
    EXPECT_TRUE(window->ui.optEditView->isChecked());
}
