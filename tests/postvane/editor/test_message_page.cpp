/*
 * Tests MessagePage's HTML preview and its launch of an external editor. The preview is checked
 * after applyMessageSourceRule or UpdateHTMLPreview. It shows the campaign's content file while
 * the file option is off. With the option on, a path that does not exist or names a folder gives
 * about:blank. RecordingLauncher stands in for process launching so the test can check the
 * program, its arguments and the prompts that follow.
 */
#include "EditorFixture.h"
#include "common/widgets/TestPrompt.h"
#include "platform/htmledit/HtmlPreview.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/MessagePage.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>

namespace {

// Keeps every launch request in order. When fail is set it returns a failed result carrying an
// error text, otherwise a successful one.
class RecordingLauncher final : public proc::Launcher
{
public:
    proc::LaunchResult launch(const proc::LaunchRequest& request) override
    {
        requests.push_back(request);
        if (fail)
            return {false, 0, 2, "No such file or directory"};
        return {true, 77, 0, {}};
    }
    std::vector<proc::LaunchRequest> requests;
    bool fail = false;
};

} // namespace

TEST_F(EditorTest, MessagePagePreviewFollowsTheMessageSource)
{
    MessagePage page(*state, campaign);
    page.applyMessageSourceRule();
    EXPECT_EQ(page.ui.WebBrowser1->url(), QUrl("about:blank")) << "no content file yet";

    // The content file is written only after the first check, so the preview is seen moving from
    // blank to the file once UpdateHTMLPreview runs.
    const QString content = editor::ContentFilePath(state->dataPath(), campaign);
    {
        QFile file(content);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<p>hi</p>\r\n");
    }
    page.UpdateHTMLPreview();
    EXPECT_EQ(page.ui.WebBrowser1->url(), QUrl::fromLocalFile(content));

    page.ui.cbUseFilesForMessageBodies->setChecked(true);
    page.ui.txtHTMLMessageFile->setText(home.file("missing.html"));
    page.applyMessageSourceRule();
    EXPECT_EQ(page.ui.WebBrowser1->url(), QUrl("about:blank"));
    page.ui.txtHTMLMessageFile->setText(home.file("data"));
    page.applyMessageSourceRule();
    EXPECT_EQ(page.ui.WebBrowser1->url(), QUrl("about:blank")) << "a folder is no message";
    page.ui.cbUseFilesForMessageBodies->setChecked(false);
    page.applyMessageSourceRule();
    EXPECT_EQ(page.ui.WebBrowser1->url(), QUrl::fromLocalFile(content));
}

TEST_F(EditorTest, ExternalEditorGetsTheFileAsOneArgument)
{
    RecordingLauncher launcher;
    // The page reaches process launching through the state's services, so the fake is put there
    // before the page is built.
    state->services.launcher = &launcher;
    MessagePage page(*state, campaign);
    page.ui.cbUseFilesForMessageBodies->setChecked(true);
    // The file name holds a space, a semicolon and shell characters; the checks below expect it to
    // reach the launcher unchanged as a single argument.
    page.ui.txtHTMLMessageFile->setText(home.file("my file; rm -rf ~.html"));
    page.applyMessageSourceRule();

    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    page.openExternalEditor();
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].title, "Refresh Required");
    ASSERT_EQ(launcher.requests.size(), 1u);
    // The file is opened with xdg-open, and the request carries no argument besides the file path.
    EXPECT_EQ(launcher.requests[0].program, "xdg-open");
    EXPECT_EQ(launcher.requests[0].arguments, QStringList{home.file("my file; rm -rf ~.html")});

    launcher.fail = true;
    // Two answers are queued because the failing launch shows two prompts, taking the count from 1
    // to 3. The last of these is the error carrying the launcher's text.
    prompt.queue(QMessageBox::Ok).queue(QMessageBox::Ok);
    page.openExternalEditor();
    ASSERT_EQ(prompt.prompts().size(), 3u);
    EXPECT_EQ(prompt.prompts()[2].title, "Error");
    EXPECT_TRUE(prompt.prompts()[2].text.contains("No such file or directory"));
}
