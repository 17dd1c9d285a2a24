#include "BrowserEditorFixture.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/TestPrompt.h"
#include "platform/htmledit/FixedPage.h"

#include <QLabel>
#include <QTcpServer>
#include <QtTest/QTest>

// A refresh in the message's HEAD never replaces it: the page refuses to go, and Save stores the
// user's text, neither the local file nor a web page (the web server never hears from it).
TEST_F(BrowserEditorTest, ARefreshNeverReplacesTheMessage)
{
    QTcpServer site;
    ASSERT_TRUE(site.listen(QHostAddress::LocalHost));
    const QString targets[] = {QStringLiteral("file:///etc/passwd"),
                               QStringLiteral("http://127.0.0.1:%1/").arg(site.serverPort())};
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        writeFile(QStringLiteral("<HEAD>\r\n<meta http-equiv=\"refresh\" content=\"1;url=%1\">\r\n</HEAD>\r\n"
                                 "<BODY>\r\n<p>The user's own text</p>\r\n</BODY>\r\n")
                      .arg(target)
                      .toUtf8());
        auto window = open();
        TestPrompt prompt;
        QList<QUrl> refused;
        QObject::connect(web(*window).page(), &htmledit::FixedPage::navigationRefused, [&](const QUrl& url) {
            refused.append(url);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !refused.isEmpty(); }, 15000)) << "the refresh was never tried";
        ASSERT_TRUE(window->save());
        const QByteArray saved = fileBytes();
        EXPECT_TRUE(saved.contains("<BODY>\r\n<p>The user's own text</p>\r\n</BODY>\r\n")) << saved.toStdString();
        EXPECT_FALSE(saved.contains("root:")) << saved.toStdString();
    }
    EXPECT_FALSE(site.hasPendingConnections());
}

// The visual editor hands back the whole of a large message (1.5, 3 and 10 MB).
class LargeMessageTest : public BrowserEditorTest, public testing::WithParamInterface<qsizetype>
{
};

TEST_P(LargeMessageTest, SurvivesOpenAndSave)
{
    QByteArray file = "<HEAD>\r\n<title>Big</title>\r\n</HEAD>\r\n<BODY>\r\n";
    for (int line = 0; file.size() < GetParam(); ++line)
        file += "<p>Line " + QByteArray::number(line) + " for {FirstName}, &amp; friends</p>\r\n";
    file += "<p>The end</p>\r\n</BODY>\r\n";
    writeFile(file);
    auto window = open();
    // The editor waits for the page's answer 10 s and 20 ms a KB; a starved core may lay the page
    // out more slowly still. The test allows for that: it waits for the page itself, and a Save the
    // page did not answer in time must leave the stored message as it was and say so, and is pressed
    // again, as the user would.
    const bool shown = QTest::qWaitFor([&] { return web(*window).page()->isShown(); }, 300000);
    TestPrompt prompt;
    bool stored = false;
    for (int press = 0; press < 3 && !stored; ++press) {
        prompt.queue(QMessageBox::Ok);
        stored = window->save();
        if (!stored) {
            ASSERT_EQ(prompt.prompts().size(), size_t(press) + 1);
            EXPECT_TRUE(prompt.prompts().back().text.contains("did not hand back the whole message"))
                << prompt.prompts().back().text.toStdString();
            ASSERT_TRUE(fileBytes() == file) << "a Save that failed changed the stored message";
        }
    }
    ASSERT_TRUE(stored) << (shown ? "the page never answered" : "the page never showed the message");
    const QByteArray saved = fileBytes();
    EXPECT_EQ(saved.size(), file.size());
    EXPECT_TRUE(saved == file) << "the saved message differs from the opened one";
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         LargeMessageTest,
                         testing::Values(qsizetype(1536) * 1024, qsizetype(3) << 20, qsizetype(10) << 20));

// A content file that is there but cannot be read is said on screen, and Save refuses, leaving
// whatever is stored.
TEST_F(BrowserEditorTest, UnreadableMessageFileRefusesToSave)
{
    ASSERT_TRUE(QDir().mkpath(path())); // a folder where the file should be
    masterSql("UPDATE tblCampaigns SET HTMLMessage = 'legacy' WHERE CampaignID = ?", {campaign});
    auto window = open();
    EXPECT_TRUE(window->ui.loadError->isVisibleTo(window.get()));
    EXPECT_TRUE(window->ui.loadError->text().contains(QDir::toNativeSeparators(path())))
        << window->ui.loadError->text().toStdString();
    EXPECT_FALSE(window->ui.cmdSave->isEnabled());
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    EXPECT_FALSE(window->save());
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_TRUE(prompt.prompts()[0].text.startsWith("The HTML message could not be saved:"));
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_EQ(campaignValue("HTMLMessage").toString(), "legacy");
}
// A message put in while the page is still loading (a template chosen at once) is the one saved.
TEST_F(BrowserEditorTest, AMessageReplacedAtOnceIsTheOneSaved)
{
    writeFile("<HEAD>\r\n</HEAD>\r\n<BODY>\r\n<p>old</p>\r\n</BODY>\r\n");
    auto window = open();
    window->replaceMessage("<HEAD>\r\n<title>T</title>\r\n</HEAD>\r\n<BODY>\r\n<p>from the template</p>\r\n</BODY>");
    TestPrompt prompt;
    ASSERT_TRUE(window->save());
    const QByteArray saved = fileBytes();
    EXPECT_TRUE(saved.contains("<BODY>\r\n<p>from the template</p>")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("old")) << saved.toStdString();
}

// Opened and saved with no change, a page keeps every comment outside its body where it was
// written: none is lost, none moves into the body.
TEST_F(BrowserEditorTest, CommentsOutsideTheBodyStayInPlace)
{
    const QByteArray file = "<!-- Template notes, 1 of 2 -->\r\n<!DOCTYPE html>\r\n<!-- Template notes, 2 of 2 -->\r\n"
                            "<html lang=\"en\">\r\n<HEAD>\r\n<title>T</title>\r\n</HEAD>\r\n<!-- edit below -->\r\n"
                            "<BODY>\r\n<p>Text</p>\r\n</BODY>\r\n<!-- after the body -->\r\n</html>\r\n"
                            "<!-- after the page -->\r\n";
    writeFile(file);
    auto window = open();
    TestPrompt prompt;
    ASSERT_TRUE(window->save());
    EXPECT_EQ(fileBytes().toStdString(), file.toStdString());
}
