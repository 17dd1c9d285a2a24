#include "EditorFixture.h"
#include "postvane/editor/ContentFile.h"

#include <QFile>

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

// A page nested past the reader's bound would open with no head or properties, and the next save
// would write it back without them: it is not opened for editing.
TEST_F(EditorTest, PageNestedPastTheBoundIsNotOpened)
{
    const QString path = editor::ContentFilePath(state->dataPath(), campaign);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><head><title>Deep</title></head><body>" + QByteArray("<div>").repeated(10000) + "</body></html>");
    file.close();
    QString error;
    EXPECT_FALSE(editor::LoadHtmlMessage(master(), campaign, path, &error));
    EXPECT_TRUE(error.contains("deeper than")) << error.toStdString();
}
