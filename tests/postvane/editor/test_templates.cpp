/*
 * Tests the template library and the dialogs around it. TemplateLibrary merges the program and
 * user template folders, and frmTemplates handles selection, preview pictures, the default
 * template and delivery into an editor. frmTemplateImport copies a template together with the
 * pictures it refers to, and one test makes an import fail partway through its write. The
 * Templates fixture creates both folders under the test home and offers helpers to write files,
 * read them back, make small JPEG previews and read the list box. A separate test checks the
 * templates shipped in the program folder.
 */
#include "EditorFixture.h"
#include "common/core/DefaultTemplate.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "platform/htmledit/FakeHtmlEditor.h"
#include "postvane/editor/TemplateLibrary.h"
#include "postvane/editor/frmHTMLEditor.h"
#include "postvane/editor/frmTemplateImport.h"
#include "postvane/editor/frmTemplates.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

namespace {

// Writes beyond `bytes` fail (EFBIG) for the guard's lifetime; works for root too.
class FileSizeLimit
{
public:
    // Saves the current limits and ignores SIGXFSZ, so a write past the limit returns an error
    // instead of ending the process. Only the soft limit is lowered.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the old handler is put back, so no write can raise SIGXFSZ
    // under the default action while the limit is still low.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // Copying is deleted, so no second object restores the limits.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    // The SIGXFSZ handler in force before the guard, put back on destruction.
    void (*m_handler)(int) = nullptr;
};

} // namespace

class Templates : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(programTemplates()));
        ASSERT_TRUE(QDir().mkpath(userTemplates()));
    }

    QString programTemplates() const { return home.file("program/templates"); }
    QString userTemplates() const { return home.file("data/templates"); }

    // Creates the parent folder first, so nested paths such as images/logo.gif can be written.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        // A missing file reads as "(missing)", so a failed comparison shows a visible value.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    static void writePicture(const QString& path)
    {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // A 4x4 red JPEG, enough for QImage to load as a preview.
        ASSERT_TRUE(picture.save(path, "JPG"));
    }

    editor::TemplateLibrary library() const { return {home.file("program"), home.file("data")}; }

    // Falls back to "(unreadable)" when no default can be read, so comparisons show that case.
    QString defaultTemplate() { return GetDefaultTemplate(master()).value_or("(unreadable)"); }

    static QStringList listed(const frmTemplates& window)
    {
        QStringList names;
        for (int row = 0; row < window.ui.lbTemplates->count(); ++row)
            names << window.ui.lbTemplates->item(row)->text();
        return names;
    }
    static QString selected(const frmTemplates& window)
    {
        const QListWidgetItem* item = window.ui.lbTemplates->currentItem();
        // Returns empty unless the current item is also selected. clearSelection can leave a
        // current item, and that item is not counted here.
        return item && item->isSelected() ? item->text() : QString();
    }
};

TEST_F(Templates, listsBothFoldersWithTheUsersCopyFirst)
{
    write(programTemplates() + "/b.htm", "program b");
    write(programTemplates() + "/Shared.html", "program shared");
    write(programTemplates() + "/notes.txt", "no template");
    write(userTemplates() + "/shared.html", "user shared");
    write(userTemplates() + "/A.HTM", "user a");
    const editor::TemplateLibrary templates = library();
    // Names are merged ignoring case, with the user's spelling winning (shared.html over
    // Shared.html). The .txt file is left out, and the order ignores case.
    EXPECT_EQ(templates.names(), QStringList({"A.HTM", "b.htm", "shared.html"}));
    // For a name present in both folders, the path of the user's copy is returned.
    EXPECT_EQ(read(templates.path("shared.html")), "user shared");
    EXPECT_EQ(read(templates.path("b.htm")), "program b");
    // A name that leads outside the folders, or names no file, gives an empty path.
    EXPECT_EQ(templates.path("../velmoran.sto"), "");
    EXPECT_EQ(templates.path("missing.htm"), "");

    // A data folder that is the program folder lists each template once.
    const editor::TemplateLibrary same(home.file("program"), home.file("program"));
    EXPECT_EQ(same.names(), QStringList({"b.htm", "Shared.html"}));
}

TEST_F(Templates, preselectsTheDefaultAndShowsItsPreview)
{
    write(programTemplates() + "/welcome.htm", "w");
    write(programTemplates() + "/news.HTML", "n");
    write(programTemplates() + "/plain.htm", "p");
    writePicture(programTemplates() + "/news.jpg");
    // The stored default differs in case from the file name, yet welcome.htm is the one selected.
    masterSql("UPDATE tblConfiguration SET DefaultTemplate = 'WELCOME.HTM'");
    ScriptedPrompt prompt;
    frmTemplates window(*state);
    EXPECT_EQ(listed(window), QStringList({"news.HTML", "plain.htm", "welcome.htm"}));
    EXPECT_EQ(selected(window), "welcome.htm");
    // No welcome.jpg exists, so the default has no preview picture and the path is empty.
    EXPECT_EQ(window.previewFile(), "");

    window.ui.lbTemplates->setCurrentRow(0);
    // The preview is the template's base name with .jpg in the same folder, here news.jpg for
    // news.HTML.
    EXPECT_EQ(window.previewFile(), programTemplates() + "/news.jpg");
    EXPECT_FALSE(window.ui.Image1->pixmap().isNull());

    writePicture(programTemplates() + "/nopreviewfile.jpg");
    window.ui.lbTemplates->setCurrentRow(1);
    // plain.htm has no picture of its own, so nopreviewfile.jpg is used for it.
    EXPECT_EQ(window.previewFile(), programTemplates() + "/nopreviewfile.jpg");

    // A click with the mouse shows the clicked template's picture as the arrow keys do.
    window.show();
    QListWidget* names = window.ui.lbTemplates;
    QTest::mouseClick(names->viewport(), Qt::LeftButton, {}, names->visualItemRect(names->item(0)).center());
    EXPECT_EQ(selected(window), "news.HTML");
    EXPECT_EQ(window.previewFile(), programTemplates() + "/news.jpg");
    EXPECT_FALSE(window.ui.Image1->pixmap().isNull());

    // Refresh returns to the default; a default naming no template selects the first.
    QTest::mouseClick(window.ui.cmdRefreshPreview, Qt::LeftButton);
    EXPECT_EQ(selected(window), "welcome.htm");
    masterSql("UPDATE tblConfiguration SET DefaultTemplate = 'gone.htm'");
    // readFolders reloads the list and the selection from the current default.
    window.readFolders();
    EXPECT_EQ(selected(window), "news.HTML");
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(Templates, emptyFoldersSelectNothing)
{
    QDir(programTemplates()).removeRecursively();
    ScriptedPrompt prompt;
    frmTemplates window(*state);
    EXPECT_EQ(window.ui.lbTemplates->count(), 0);
    EXPECT_EQ(window.previewFile(), "");
    prompt.queue(QMessageBox::Ok);
    // With nothing listed, setAsDefault only shows the must-select message.
    window.setAsDefault();
    EXPECT_EQ(prompt.texts(), QStringList({"You must select a template first"}));
}

TEST_F(Templates, setsTheDefaultByName)
{
    write(programTemplates() + "/Bob's offer.htm", "x");
    write(programTemplates() + "/other.htm", "x");
    ScriptedPrompt prompt;
    frmTemplates window(*state);
    window.ui.lbTemplates->setCurrentRow(0);
    QTest::mouseClick(window.ui.cmdSetAsDefaultTemplate, Qt::LeftButton);
    // The name is stored exactly as listed, apostrophe included.
    EXPECT_EQ(defaultTemplate(), "Bob's offer.htm");

    // A name the column cannot hold is refused and the stored one stays.
    QString error;
    // The name is 205 characters long; the call reports failure and writes nothing.
    EXPECT_FALSE(editor::SetDefaultTemplate(master(), QString(201, u'x') + ".htm", &error));
    EXPECT_EQ(defaultTemplate(), "Bob's offer.htm");
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(Templates, selectCopiesTheTemplateIntoTheEditor)
{
    write(programTemplates() + "/one.htm", "<html>\n<body>{FirstName}</body>\r\n</html>");
    ScriptedPrompt prompt;
    QStringList received;

    // Management mode: nothing happens.
    {
        frmTemplates window(*state);
        // The test stands for management mode by hiding cmdSelect. Neither the direct call nor a
        // double click raises any prompt.
        window.ui.cmdSelect->hide();
        window.selectTemplate();
        QTest::mouseDClick(window.ui.lbTemplates->viewport(),
                           Qt::LeftButton,
                           {},
                           window.ui.lbTemplates->visualItemRect(window.ui.lbTemplates->item(0)).center());
        EXPECT_TRUE(prompt.prompts().empty());
    }

    frmTemplates window(*state);
    // The callback receives the template text once a selection is confirmed.
    window.setSelectTarget([&](const QString& document) { received << document; });
    // With no selection, only the must-select message appears and nothing is delivered.
    window.ui.lbTemplates->clearSelection();
    prompt.queue(QMessageBox::Ok);
    window.selectTemplate();
    EXPECT_EQ(prompt.prompts().back().text, "You must select a template first");

    window.ui.lbTemplates->setCurrentRow(0);
    // A No to the overwrite question keeps the callback from running.
    prompt.queue(QMessageBox::No);
    window.selectTemplate();
    EXPECT_EQ(prompt.prompts().back().text,
              "This will overwrite your existing HTML message.  Do you want to continue?");
    EXPECT_EQ(prompt.prompts().back().title, "Postvane");
    EXPECT_TRUE(received.isEmpty());

    prompt.queue(QMessageBox::Yes);
    QTest::mouseClick(window.ui.cmdSelect, Qt::LeftButton);
    // Every line end arrives as CRLF and a final CRLF is added; for example, the lone LF after
    // <html> becomes CRLF.
    EXPECT_EQ(received, QStringList({"<html>\r\n<body>{FirstName}</body>\r\n</html>\r\n"}));
    // A confirmed selection closes the dialog as accepted.
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(prompt.pending(), 0);
}

TEST_F(Templates, importsAFileWithItsPictures)
{
    const QString source = home.file("mine");
    // The template refers to a picture in a subfolder, one outside the source folder, a table
    // background, a remote address and a file that does not exist.
    write(source + "/offer.html",
          "<html><body><img src=\"images/logo.gif\"><img src='../outside.gif'>"
          "<table><tr><td background=\"bg.png\"></td></tr></table><img src=\"http://example.com/x.gif\"><img "
          "src=\"missing.gif\"></body></html>");
    write(source + "/images/logo.gif", "logo");
    write(source + "/bg.png", "bg");
    write(home.file("outside.gif"), "outside");
    writePicture(source + "/offer.jpg");
    write(userTemplates() + "/offer.html", "old");

    ScriptedPrompt prompt;
    frmTemplateImport dialog(library());
    // Nothing chosen.
    dialog.setFolder(source);
    // With no file selected, the import shows the not-found message and copies nothing.
    dialog.ui.File1->clearSelection();
    prompt.queue(QMessageBox::Ok);
    dialog.importSelected();
    EXPECT_EQ(prompt.texts(), QStringList({"File could not be found or is not accessable"}));

    ASSERT_EQ(dialog.ui.File1->count(), 1);
    dialog.ui.File1->setCurrentRow(0);
    QTest::mouseClick(dialog.ui.cmdOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The HTML is copied byte for byte, and its references are not rewritten.
    EXPECT_EQ(read(userTemplates() + "/offer.html"), read(source + "/offer.html"));
    // Pictures inside the source folder are copied to the same relative places under the user
    // folder.
    EXPECT_EQ(read(userTemplates() + "/images/logo.gif"), "logo");
    EXPECT_EQ(read(userTemplates() + "/bg.png"), "bg");
    EXPECT_TRUE(QFile::exists(userTemplates() + "/offer.jpg"));
    // The picture outside the source folder is not placed next to the user folder.
    EXPECT_FALSE(QFile::exists(home.file("data/outside.gif")));
    // The JPEG copied with the template becomes its preview.
    EXPECT_EQ(library().previewPicture("offer.html"), userTemplates() + "/offer.jpg");
    EXPECT_EQ(prompt.pending(), 0);
}

TEST_F(Templates, aFailedWriteLeavesTheOldTemplateWhole)
{
    write(userTemplates() + "/big.htm", "old template");
    const QString source = home.file("big.htm");
    write(source, QByteArray(4096, 'x'));
    QString error;
    {
        // A limit of 1024 bytes against a 4096-byte source makes the copy fail partway through.
        const FileSizeLimit limit(1024);
        EXPECT_FALSE(library().importTemplate(source, &error));
    }
    EXPECT_FALSE(error.isEmpty());
    // The old template is intact, and no partial or extra file is left in the folder.
    EXPECT_EQ(read(userTemplates() + "/big.htm"), "old template");
    EXPECT_EQ(QDir(userTemplates()).entryList(QDir::Files), QStringList({"big.htm"}));
}

TEST_F(Templates, aNewCampaignFindsTheDefaultInEitherFolder)
{
    write(programTemplates() + "/shipped.htm", "shipped");
    write(userTemplates() + "/mine.htm", "mine");
    // Lookup ignores case and covers the user folder as well as the program folder.
    EXPECT_EQ(FindTemplateFile(home.file("program"), home.file("data"), "MINE.htm").isEmpty(), false);
    EXPECT_EQ(read(FindTemplateFile(home.file("program"), home.file("data"), "shipped.htm")), "shipped");
    EXPECT_EQ(FindTemplateFile(home.file("program"), home.file("data"), "none.htm"), "");
    // An empty name finds nothing rather than some file.
    EXPECT_EQ(FindTemplateFile(home.file("program"), home.file("data"), ""), "");
}

TEST(ShippedTemplates, areListedWithPreviewsAndUnsubscribeLinks)
{
    // Reads the real program folder, which must hold at least three .htm templates. Each one needs
    // an unsubscribe merge field, {FirstName}, a table and a loadable .jpg of the same name.
    const QString folder = QString(PV_PROGRAM_DIR) + "/templates";
    const QStringList names = QDir(folder).entryList({"*.htm"}, QDir::Files);
    ASSERT_GE(names.size(), 3) << folder.toStdString();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString text = editor::ReadTemplate(folder + "/" + name).value_or(QString());
        EXPECT_TRUE(text.contains("{UNSUBSCRIBE"));
        EXPECT_TRUE(text.contains("{FirstName}"));
        EXPECT_TRUE(text.contains("<table"));
        EXPECT_FALSE(QImage(folder + "/" + QString(name).replace(".htm", ".jpg")).isNull());
    }
}

TEST_F(Templates, theHtmlEditorsTemplatesButtonFillsTheEditor)
{
    // While the factory lives, the editor creates a FakeHtmlEditor, so its document can be read
    // back.
    htmledit::ScopedHtmlEditorFactory factory{[](QWidget* parent) { return new htmledit::FakeHtmlEditor(parent); }};
    write(programTemplates() + "/hello.htm",
          "<html><head><title>Hi</title></head><body bgcolor=\"#ffeedd\"><p>Hello {FirstName}</p></body></html>");
    ScriptedPrompt prompt;
    frmHTMLEditor editor(*state, campaign, home.file(QStringLiteral("data/content/%1.html").arg(campaign)));
    bool sawSelectMode = false;
    // selectInto runs the templates dialog modally, so this zero-delay timer acts on the open
    // dialog. It records whether Select is shown and Cancel hidden, queues Yes and clicks Select.
    // If there is no modal dialog it does nothing, and sawSelectMode stays false.
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<frmTemplates*>(QApplication::activeModalWidget());
        if (!window)
            return;
        sawSelectMode = !window->ui.cmdSelect->isHidden() && window->ui.cmdCancel->isHidden();
        prompt.queue(QMessageBox::Yes);
        QTest::mouseClick(window->ui.cmdSelect, Qt::LeftButton);
    });
    // Returns once the dialog closes; by then the chosen template fills the editor.
    frmTemplates::selectInto(*state, editor);
    EXPECT_TRUE(sawSelectMode);
    auto& fake = *static_cast<htmledit::FakeHtmlEditor*>(editor.ui.HTMLed1);
    EXPECT_TRUE(fake.document().contains("Hello {FirstName}"));
    EXPECT_TRUE(editor.ui.txtHTML->toPlainText().contains("Hello {FirstName}"));
    // The bgcolor of the template's body shows in the background colour field.
    EXPECT_EQ(editor.ui.txtBackgroundColor->text(), "#ffeedd");
    EXPECT_EQ(prompt.pending(), 0);
}
