#include "EditorFixture.h"
#include "common/widgets/CustomButton.h"
#include "platform/html/ParseProbe.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/PlainTextMessage.h"
#include "postvane/editor/TextFromHtml.h"
#include "postvane/editor/frmHTMLEditor.h"
#include "postvane/editor/frmPlainTextEditor.h"
#include "support/ShellScript.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

// A missing content file is no text; one that is there but cannot be read is an error naming it,
// never taken for a missing one (the editor would open the legacy column and save over the file).
TEST_F(EditorTest, ContentFileThatCannotBeReadIsAnError)
{
    const QString path = editor::ContentFilePath(state->dataPath(), campaign);
    std::optional<QString> text;
    QString error;
    ASSERT_TRUE(editor::ReadContentFileIfAny(path, &text, &error));
    EXPECT_FALSE(text.has_value()) << "no file";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<p>x</p>");
    file.close();
    ASSERT_TRUE(editor::ReadContentFileIfAny(path, &text, &error));
    EXPECT_EQ(text, "<p>x</p>\r\n");

    // Root reads any mode, so an unreadable file is made by mode only for other users.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);
        EXPECT_FALSE(editor::ReadContentFileIfAny(path, &text, &error));
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
        chmod(QFile::encodeName(path).constData(), 0600);
    }
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    error.clear();
    EXPECT_FALSE(editor::ReadContentFileIfAny(path, &text, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
    masterSql("UPDATE tblCampaigns SET HTMLMessage = 'legacy' WHERE CampaignID = ?", {campaign});
    EXPECT_FALSE(editor::LoadHtmlMessage(master(), campaign, path, &error));
    EXPECT_TRUE(error.startsWith("The message file cannot be read.")) << error.toStdString();
}

// A page the reader refuses would open with no head or properties, and the next save would write
// it back without them; one the HTML library ends on would end the program, were it not read in a
// process of its own first. Neither is
// opened for editing: the window says why, Save stays off, the file stays as it was, and every
// other reading of it (page properties, plain text, pictures) goes on without it.
TEST_F(EditorTest, PageTheReaderRefusesIsNotOpened)
{
    const struct
    {
        const char* name;
        QByteArray page;
        const char* reason;
    } cases[] = {
        {"nested past the bound",
         "<html><head><title>Deep</title></head><body>" + QByteArray("<div>").repeated(10000) + "</body></html>",
         "The message nests its elements deeper than 4096 levels, so it cannot be edited here."},
        {"svg in a table's own markup",
         "<html><head><title>Svg</title></head><body><table><svg><td><foreignObject><select></table></body></html>",
         "The message cannot be read by the HTML library: reading it ended the library's process (Aborted), so it "
         "cannot be edited here."},
        {"an integration point without its namespace, then a raw-text element",
         "<html><head><title>Math</title></head><body><table><td><math><title><style></td><math><td><mi><select>"
         "</table></body></html>",
         "The message cannot be read by the HTML library: reading it ended the library's process (Aborted), so it "
         "cannot be edited here."},
        {"a raw-text start tag in a select",
         "<html><body><select><style></select><table><svg><td><foreignObject><select></table></body></html>",
         "The message cannot be read by the HTML library: reading it ended the library's process (Aborted), so it "
         "cannot be edited here."},
        {"CDATA after a select in a table's svg",
         "<html><body><select><iframe><select><table><svg><foreignObject><![CDATA[</svg>]]>&</body></html>",
         "The message cannot be read by the HTML library: reading it ended the library's process (Aborted), so it "
         "cannot be edited here."},
    };
    const QString path = editor::ContentFilePath(state->dataPath(), campaign);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.page);
        }
        QString error;
        EXPECT_FALSE(editor::LoadHtmlMessage(master(), campaign, path, &error));
        EXPECT_EQ(error.toStdString(), c.reason);
        frmHTMLEditor window(*state, campaign, path);
        window.show();
        EXPECT_TRUE(window.ui.loadError->isVisibleTo(&window));
        EXPECT_TRUE(window.ui.loadError->text().contains(QLatin1String(c.reason)))
            << window.ui.loadError->text().toStdString();
        EXPECT_FALSE(window.ui.cmdSave->isEnabled());
        const QString text = QString::fromUtf8(c.page);
        EXPECT_TRUE(editor::ReadPageProperties(text).head.isEmpty());
        EXPECT_EQ(editor::VisualDocument(text), text);
        (void)editor::TextFromHtml(text);
        QString textError;
        EXPECT_FALSE(editor::PlainTextOfHtmlFile(path, &textError));
        QString plainReason = QString::fromUtf8(c.reason);
        plainReason.remove(QStringLiteral(", so it cannot be edited here."));
        plainReason.replace(QStringLiteral("The message"), QStringLiteral("The HTML message"));
        EXPECT_EQ(textError.toStdString(), (plainReason + '.').toStdString());
        window.close();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == c.page) << "the file changed";
    }
}

// Edit HTML and "Copy from HTML" read a content file the same way, so the page is judged once
// for both.
TEST_F(EditorTest, PageIsJudgedOnceForBothEditors)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString count = folder.filePath("count");
    const QString counting = folder.filePath("htmlprobe");
    ASSERT_TRUE(writeShellScript(
        counting, QStringLiteral("echo x >> '%1'\nexec '%2' \"$@\"").arg(count, html::ParseProbe::program())));
    const QString path = editor::ContentFilePath(state->dataPath(), campaign);
    {
        // LF line ends and no final one: the two readings differed in both.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><head><title>Once</title></head>\n<body><p>Hello {FirstName}</p>\n</body></html>");
    }
    html::ParseProbe::setProgram(counting);
    {
        frmHTMLEditor window(*state, campaign, path);
        EXPECT_FALSE(window.ui.loadError->isVisibleTo(&window));
    }
    frmPlainTextEditor plain(*state, campaign, path);
    plain.copyFromHtml();
    html::ParseProbe::setProgram({});
    EXPECT_EQ(plain.ui.txtPlainText->toPlainText(), "Hello {FirstName}");
    QFile starts(count);
    ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
    EXPECT_EQ(starts.readAll(), "x\n");
}
