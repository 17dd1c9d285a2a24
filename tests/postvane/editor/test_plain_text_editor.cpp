/*
 * Tests frmPlainTextEditor, the dialog that edits a campaign's PlainTextMessage column in
 * tblCampaigns. The PlainTextEditor fixture writes files under the test home and builds a fresh
 * window for each open, so reopening shows what was stored. The tests cover saving with CRLF line
 * ends, cancel, a failing save, keyboard use of the buttons, import with its size limit, clearing,
 * copying the text of the HTML message and inserting merge fields. ScriptedPrompt answers the
 * queued message boxes so no dialog blocks, and an empty prompt list shows that none was raised.
 */
#include "EditorFixture.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "postvane/editor/PlainTextMessage.h"
#include "postvane/editor/frmInsertMergeFields.h"
#include "postvane/editor/frmPlainTextEditor.h"

#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>

class PlainTextEditor : public EditorTest
{
protected:
    // Writes the bytes under the test home and returns the path. A failed open is reported but
    // does not stop the test, and the path is returned all the same.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.file(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Names the campaign's HTML content file; for example, campaign 7 gives data/content/7.html
    // under the test home.
    QString contentFile() const { return home.file(QStringLiteral("data/content/%1.html").arg(campaign)); }

    // Each call builds a new window that loads the stored value again, which is how the tests
    // check a save.
    std::unique_ptr<frmPlainTextEditor> open()
    {
        return std::make_unique<frmPlainTextEditor>(*state, campaign, contentFile());
    }

    QString text(const frmPlainTextEditor& w) const { return w.ui.txtPlainText->toPlainText(); }
};

TEST_F(PlainTextEditor, opensNullAsEmptyAndSavesWithCrLf)
{
    ScriptedPrompt prompt;
    auto window = open();
    EXPECT_EQ(window->windowTitle(), "Campaign Detail - Spring");
    EXPECT_EQ(text(*window), "");
    EXPECT_EQ(window->mergeFieldTarget(), "PLAINTEXT");
    window->save();
    EXPECT_EQ(window->result(), QDialog::Accepted);
    // Saving the empty editor stores an empty string, not Null, so a Null column comes back as
    // empty text.
    EXPECT_FALSE(campaignValue("PlainTextMessage").isNull());
    EXPECT_EQ(campaignValue("PlainTextMessage").toString(), "");

    auto again = open();
    again->ui.txtPlainText->setPlainText("Hi {FirstName}\nBye");
    again->save();
    // LF typed in the box is stored as CRLF and turned back into LF on load, as the reopen on the
    // next line shows.
    EXPECT_EQ(campaignValue("PlainTextMessage").toString(), "Hi {FirstName}\r\nBye");
    EXPECT_EQ(text(*open()), "Hi {FirstName}\nBye");
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(PlainTextEditor, cancelStoresNothingAndFailedSaveStaysOpen)
{
    // A stored value is seeded first, so the cancel can be seen to leave it alone.
    masterSql("UPDATE tblCampaigns SET PlainTextMessage = 'old' WHERE CampaignID = ?", {campaign});
    ScriptedPrompt prompt;
    auto window = open();
    window->ui.txtPlainText->setPlainText("new");
    QTest::mouseClick(window->ui.cmdCancel, Qt::LeftButton);
    EXPECT_EQ(campaignValue("PlainTextMessage").toString(), "old");

    auto gone = open();
    gone->ui.txtPlainText->setPlainText("typed");
    // Deleting the campaign row after the window opened makes the save fail. The window then shows
    // one error, is not accepted and keeps the typed text.
    masterSql("DELETE FROM tblCampaigns WHERE CampaignID = ?", {campaign});
    prompt.queue(QMessageBox::Ok);
    gone->save();
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].title, "Error");
    EXPECT_NE(gone->result(), QDialog::Accepted);
    EXPECT_EQ(text(*gone), "typed");
}

// The picture buttons take Return and Space when they have the focus, so Save needs no mouse;
// Return in the text stays a new line.
TEST_F(PlainTextEditor, keysPressTheFocusedButton)
{
    ScriptedPrompt prompt;
    auto window = open();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->ui.txtPlainText->setFocus();
    QTest::keyClicks(window->ui.txtPlainText, "Hi");
    QTest::keyClick(window->ui.txtPlainText, Qt::Key_Return);
    QTest::keyClicks(window->ui.txtPlainText, "Bye");
    EXPECT_TRUE(window->isVisible());
    window->ui.cmdSave->setFocus();
    // Return on the focused Save button saves and accepts. The Return typed earlier in the text
    // box only added a line, as the stored CRLF shows.
    QTest::keyClick(window->ui.cmdSave, Qt::Key_Return);
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(campaignValue("PlainTextMessage").toString(), "Hi\r\nBye");

    auto again = open();
    again->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
    again->ui.txtPlainText->setPlainText("not kept");
    again->ui.cmdCancel->setFocus();
    // Space on the focused Cancel button rejects and hides the window, and the value saved before
    // is unchanged.
    QTest::keyClick(again->ui.cmdCancel, Qt::Key_Space);
    EXPECT_EQ(again->result(), QDialog::Rejected);
    EXPECT_FALSE(again->isVisible());
    EXPECT_EQ(campaignValue("PlainTextMessage").toString(), "Hi\r\nBye");
}

TEST_F(PlainTextEditor, importsTextFilesUpToTheLimit)
{
    ScriptedPrompt prompt;
    auto window = open();
    window->ui.txtPlainText->setPlainText("kept");

    // Cancelled dialog: nothing asked.
    prompt.queue(PromptAnswer::cancelled());
    // Only the file chooser's own prompt is recorded, so a cancelled choice raises no further
    // message.
    window->importFile();
    EXPECT_EQ(prompt.prompts().size(), 1u);

    // Too big: refused, the folder remembered all the same.
    QDir().mkpath(home.file("big"));
    // 64001 bytes is one byte over the limit, so the size check refuses the file before any
    // confirmation is asked.
    const QString big = writeFile("big/big.txt", QByteArray(64001, 'x'));
    prompt.queueText(big).queue(QMessageBox::Ok);
    window->importFile();
    EXPECT_EQ(prompt.prompts().back().text, "Not able to import files greater then 64,000 bytes (64k)");
    EXPECT_EQ(prompt.prompts().back().icon, QMessageBox::Critical);
    // The stored folder ends in a slash, for example <home>/big/.
    EXPECT_EQ(QSettings("Postvane", "Postvane").value("PlainTextEditorImport/Path").toString(), home.file("big") + "/");
    EXPECT_EQ(text(*window), "kept");

    // Exactly the limit: asked, and No keeps the text.
    const QString limit = writeFile("limit.txt", QByteArray(64000, 'y'));
    // 64000 bytes is within the limit, so the replace confirmation comes up and No keeps the old
    // text.
    prompt.queueText(limit).queue(QMessageBox::No);
    window->importFile();
    EXPECT_EQ(prompt.prompts().back().text, "Import will replace the existing message text.  Do you want to continue?");
    EXPECT_EQ(text(*window), "kept");

    // Lines after a line break each; Windows-1252 bytes read as such.
    const QString two = writeFile("two.txt", "A\r\nB caf\xe9\r\n");
    prompt.queueText(two).queue(QMessageBox::Yes);
    window->importFile();
    // The imported text begins with a line break, and each CRLF in the file becomes LF in the box.
    // The byte E9 is read as é under Windows-1252.
    EXPECT_EQ(text(*window), "\nA\nB caf\u00e9");
    // ImportedPlainText gives the text before the box converts it, so it keeps CRLF and the
    // leading break.
    EXPECT_EQ(editor::ImportedPlainText(two).value(), "\r\nA\r\nB caf\u00e9");
    // A pending count of 0 shows that every queued answer was used.
    EXPECT_EQ(prompt.pending(), 0);
}

TEST_F(PlainTextEditor, clearsOnlyWhenConfirmed)
{
    ScriptedPrompt prompt;
    auto window = open();
    window->ui.txtPlainText->setPlainText("text");
    // A No answer leaves the text as it was; the Yes further down empties it.
    prompt.queue(QMessageBox::No);
    window->clearMessage();
    EXPECT_EQ(text(*window), "text");
    EXPECT_EQ(prompt.prompts().back().text, "You are sure you want to clear the message?");
    EXPECT_EQ(prompt.prompts().back().title, "Warning");
    prompt.queue(QMessageBox::Yes);
    window->clearMessage();
    EXPECT_EQ(text(*window), "");
}

TEST_F(PlainTextEditor, copiesTheTextOfTheHtmlMessage)
{
    ScriptedPrompt prompt;
    auto window = open();
    window->ui.txtPlainText->setPlainText("old");
    writeFile(QStringLiteral("data/content/%1.html").arg(campaign),
              "<html><head><title>x</title></head>\r\n<body><p>Hello {FirstName}</p>\r\n"
              "<p><a href=\"https://example.org/\">Site</a></p></body></html>");
    // The click reads the campaign's HTML content file and drops the head and the tags. Paragraphs
    // are parted by a blank line, and a link becomes its text followed by its address in brackets.
    QTest::mouseClick(window->ui.cmdCopyPlainText, Qt::LeftButton);
    EXPECT_EQ(text(*window), "Hello {FirstName}\n\nSite (https://example.org/)");

    // With the content file gone, the copy gives empty text and shows no message.
    QFile::remove(contentFile());
    window->copyFromHtml();
    EXPECT_EQ(text(*window), "");
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(PlainTextEditor, pickerInsertsAtTheCaret)
{
    auto window = open();
    window->ui.txtPlainText->setPlainText("Dear ,");
    QTextCursor cursor = window->ui.txtPlainText->textCursor();
    // Position 5 lies between "Dear " and the comma, so the field is inserted there.
    cursor.setPosition(5);
    window->ui.txtPlainText->setTextCursor(cursor);
    frmInsertMergeFields picker(*state, window->mergeFieldTarget(), window.get());
    // Row 1 of the picker's list is expected to be {FirstName}; the picker sets the list's order.
    picker.ui.lbMergeFieldList->setCurrentRow(1);
    picker.insertSelected();
    EXPECT_EQ(text(*window), "Dear {FirstName},");
}
