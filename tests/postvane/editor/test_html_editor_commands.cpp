#include "BrowserEditorFixture.h"
#include "SendCampaign.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/TestPrompt.h"
#include "fixtures/AiosmtpdServer.h"
#include "platform/htmledit/FixedPage.h"
#include "platform/mail/CurlSmtpClient.h"
#include "sender/MailSmtpPort.h"
#include "sender/SendRun.h"
#include "support/ModalDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <span>

namespace {

const QString plainBody = QStringLiteral("<p>Keep this.</p><p>word</p>");

// How a case works the command: a toolbar button, a choice in a toolbar box, or a button whose
// dialog a test answers.
struct CommandCase
{
    const char* command;
    int choice = -1; // the item of the command's box
    const char* before = nullptr; // the body to start from; plainBody when null
    const char* expected = nullptr; // the body Save must write
    const char* selected = nullptr; // the text of the last block to select; all of it when null
};

// clang-format off
const CommandCase textCases[] = {
    {"Bold", -1, nullptr, "<p>Keep this.</p><p><b>word</b></p>"},
    {"Italic", -1, nullptr, "<p>Keep this.</p><p><i>word</i></p>"},
    {"Underline", -1, nullptr, "<p>Keep this.</p><p><u>word</u></p>"},
    {"FormatBlock", 3, nullptr, "<p>Keep this.</p><h2>word</h2>"},
    {"FontName", 3, nullptr, "<p>Keep this.</p><p><font face=\"Georgia\">word</font></p>"},
    {"FontSize", 5, nullptr, "<p>Keep this.</p><p><font size=\"5\">word</font></p>"},
    {"ForeColor", -1, nullptr, "<p>Keep this.</p><p><font color=\"#ff0000\">word</font></p>"},
    {"BackColor", -1, nullptr, "<p>Keep this.</p><p><span style=\"background-color: rgb(255, 255, 0);\">word</span></p>"},
};
const CommandCase blockCases[] = {
    {"InsertUnorderedList", -1, nullptr, "<p>Keep this.</p><ul><li>word</li></ul>"},
    {"InsertOrderedList", -1, nullptr, "<p>Keep this.</p><ol><li>word</li></ol>"},
    {"Indent", -1, nullptr, "<p>Keep this.</p><blockquote style=\"margin: 0 0 0 40px; border: none; padding: 0px;\"><p>word</p></blockquote>"},
    {"Outdent", -1, "<p>Keep this.</p><blockquote style=\"margin: 0 0 0 40px; border: none; padding: 0px;\"><p>word</p></blockquote>", "<p>Keep this.</p><p>word</p>"},
    {"JustifyCenter", -1, nullptr, "<p>Keep this.</p><p style=\"text-align: center;\">word</p>"},
    {"JustifyRight", -1, nullptr, "<p>Keep this.</p><p style=\"text-align: right;\">word</p>"},
    {"JustifyLeft", -1, "<p>Keep this.</p><p style=\"text-align: center;\">word</p>", "<p>Keep this.</p><p style=\"text-align: left;\">word</p>"},
};
const CommandCase insertCases[] = {
    {"CreateLink", -1, nullptr, "<p>Keep this.</p><p><a href=\"{UNSUBSCRIBE}\">word</a></p>"},
    {"Unlink", -1, "<p>Keep this.</p><p><a href=\"http://x.example/\">word</a></p>", "<p>Keep this.</p><p>word</p>"},
    {"InsertHorizontalRule", -1, nullptr, "<p>Keep this.</p><hr>"},
    {"InsertTable", -1, nullptr, "<p>Keep this.</p><table border=\"1\" cellpadding=\"4\" " "cellspacing=\"0\"><tbody><tr><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr><tr><td>&nbsp;</td><td>&nbsp;</" "td><td>&nbsp;</td></tr></tbody></table>"},
    {"RemoveFormat", -1, "<p>Keep this.</p><p><b><i>word</i></b></p>", "<p>Keep this.</p><p>word</p>"},
};
const CommandCase linkTextCases[] = {
    // The link still underlines the word: one link, unchanged, rather than two.
    {"Underline", -1, "<p><u>Under <a href=\"https://example.org/x\">Linkword lambda</a> mu</u></p>", "<p><u>Under <a href=\"https://example.org/x\">Linkword lambda</a> mu</u></p>", "lambda"},
    // Part of a link's text is set back inside the link, which stays one.
    {"Bold", -1, "<p><b>Visit <a href=\"https://example.org/s\">our shop today</a> now</b></p>", "<p><b>Visit <a href=\"https://example.org/s\">our shop <span style=\"font-weight: normal\">today</span></a> now</b></p>", "today"},
    {"Italic", -1, "<p><i>Visit <a href=\"https://example.org/s\">our shop today</a> now</i></p>", "<p><i>Visit <a href=\"https://example.org/s\">our shop <span style=\"font-style: normal\">today</span></a> now</i></p>", "today"},
    // Nothing inside a link can take off the underline of the <u> around it: left as it was.
    {"Underline", -1, "<p><u>Before <a href=\"https://example.org/n\" style=\"text-decoration: none\">Nolineword kappa</a> after</u></p>", "<p><u>Before <a href=\"https://example.org/n\" style=\"text-decoration: none\">Nolineword kappa</a> after</u></p>", "kappa"},
};
// clang-format on

// Each group of cases is a test of its own: the groups run side by side, each a fraction of the
// time of all the cases in one.
struct CommandGroup
{
    const char* name;
    std::span<const CommandCase> cases;
};
// Its name, in the name of its test.
void PrintTo(const CommandGroup& group, std::ostream* out)
{
    *out << group.name;
}
const CommandGroup commandGroups[] = {
    {"Text", textCases}, {"Blocks", blockCases}, {"Inserts", insertCases}, {"InsideLinks", linkTextCases}};

// A key pressed as a person presses it: through the window, to whatever has the focus there.
void press(QWidget& window, QKeyCombination key)
{
    QTest::keyClick(window.windowHandle(), key.key(), key.keyboardModifiers());
}

// Closes every modal dialog that opens while it lives, and counts them.
class DialogCloser
{
public:
    DialogCloser()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++m_closed;
                dialog->reject();
            }
        });
        m_poll.start(5);
    }
    int closed() const { return m_closed; }

private:
    QTimer m_poll;
    int m_closed = 0;
};

class EditorCommandsTest : public BrowserEditorTest
{
protected:
    void writeBody(const QString& body)
    {
        writeFile("<HEAD>\r\n\r\n</HEAD>\r\n<BODY>\r\n" + body.toUtf8() + "\r\n</BODY>\r\n");
    }
    // The body without the line end the parser moves in from behind it.
    static std::string body(frmHTMLEditor& window)
    {
        return web(window).documentHtml().value_or("<unread>").chopped(1).toStdString();
    }
    // Selects the text of the body's last block.
    static void selectLastBlock(frmHTMLEditor& window)
    {
        web(window).runScript("(function() { var n = document.body.lastElementChild;"
                              " while (n.firstElementChild) n = n.firstElementChild;"
                              " var r = document.createRange(); r.selectNodeContents(n);"
                              " var s = window.getSelection(); s.removeAllRanges(); s.addRange(r); })()");
    }
    // Selects `text` where it first stands in the body's last block.
    static void selectText(frmHTMLEditor& window, const char* text)
    {
        web(window).runScript(QStringLiteral("(function(text) { var w = document.createTreeWalker("
                                             "document.body.lastElementChild, NodeFilter.SHOW_TEXT), n;"
                                             " while ((n = w.nextNode()) && n.data.indexOf(text) < 0) {}"
                                             " var r = document.createRange(), at = n.data.indexOf(text);"
                                             " r.setStart(n, at); r.setEnd(n, at + text.length);"
                                             " var s = window.getSelection(); s.removeAllRanges(); s.addRange(r); })"
                                             "(%1)")
                                  .arg(htmledit::jsString(QString::fromUtf8(text))));
    }
    static void trigger(frmHTMLEditor& window, const char* command)
    {
        auto* action = web(window).toolBar()->findChild<QAction*>(command);
        ASSERT_NE(action, nullptr) << command;
        EXPECT_FALSE(action->toolTip().isEmpty());
        action->trigger();
    }
};

class EditorCommandGroupTest : public EditorCommandsTest, public testing::WithParamInterface<CommandGroup>
{
};

} // namespace

// Each command applied to a selection: the content file holds its markup after Save, reopening
// shows that markup unchanged, and Undo gives back the document before the command (Redo the one
// after it).
TEST_P(EditorCommandGroupTest, EachCommandWritesItsMarkup)
{
    for (const CommandCase& c : GetParam().cases) {
        SCOPED_TRACE(c.command);
        writeBody(c.before ? QString::fromUtf8(c.before) : plainBody);
        auto window = open();
        const std::string before = body(*window);
        if (c.selected)
            selectText(*window, c.selected);
        else
            selectLastBlock(*window);
        TestPrompt prompt;
        bool answered = false;
        const QString command = QLatin1String(c.command);
        if (command == "ForeColor")
            prompt.queue(PromptAnswer::chosen(QColor(255, 0, 0)));
        else if (command == "BackColor")
            prompt.queue(PromptAnswer::chosen(QColor(255, 255, 0)));
        else if (command == "CreateLink")
            onModal<QDialog>(
                [](QDialog* dialog) {
                    EXPECT_EQ(dialog->findChild<QLineEdit*>("txtText")->text(), "word");
                    dialog->findChild<QComboBox*>("cboAddress")->setEditText("{UNSUBSCRIBE}");
                    dialog->accept();
                },
                &answered);
        else if (command == "InsertTable")
            onModal<QDialog>(
                [](QDialog* dialog) {
                    dialog->findChild<QSpinBox*>("spnRows")->setValue(2);
                    dialog->findChild<QSpinBox*>("spnColumns")->setValue(3);
                    dialog->accept();
                },
                &answered);
        if (c.choice >= 0) {
            auto* box = web(*window).toolBar()->findChild<QComboBox*>(c.command);
            ASSERT_NE(box, nullptr);
            emit box->activated(c.choice);
        } else {
            trigger(*window, c.command);
        }
        const std::string after = body(*window);
        EXPECT_EQ(after, c.expected);
        EXPECT_EQ(prompt.pending(), 0);

        trigger(*window, "Undo");
        EXPECT_EQ(body(*window), before) << "undo";
        trigger(*window, "Redo");
        EXPECT_EQ(body(*window), after) << "redo";

        ASSERT_TRUE(window->save());
        const QByteArray saved = fileBytes();
        EXPECT_EQ(saved.toStdString(),
                  "<HEAD>\r\n\r\n</HEAD>\r\n<BODY>\r\n" + std::string(c.expected) + "\r\n</BODY>\r\n");
        window.reset();
        auto reopened = open();
        EXPECT_EQ(body(*reopened), c.expected) << "reopened";
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, EditorCommandGroupTest, testing::ValuesIn(commandGroups));

// The keys reach the commands while the page has the focus, pressed through the window as a
// person presses them.
TEST_F(EditorCommandsTest, KeysRunTheCommands)
{
    writeBody(plainBody);
    auto window = open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::string before = body(*window);
    selectLastBlock(*window);
    web(*window).webView()->setFocus();
    // Each key waits for the page's answer itself, however slowly a starved core gives it; the whole
    // stays within CTest's limit, so a key that never reaches its command is named here.
    const QDeadlineTimer deadline(240000);
    const auto remaining = [&] { return int(deadline.remainingTime()); };
    press(*window, Qt::ControlModifier | Qt::Key_B);
    EXPECT_TRUE(QTest::qWaitFor([&] { return body(*window) == "<p>Keep this.</p><p><b>word</b></p>"; }, remaining()))
        << body(*window);
    press(*window, Qt::ControlModifier | Qt::Key_Z);
    EXPECT_TRUE(QTest::qWaitFor([&] { return body(*window) == before; }, remaining())) << body(*window);
    press(*window, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z);
    EXPECT_TRUE(QTest::qWaitFor([&] { return body(*window).find("<b>word</b>") != std::string::npos; }, remaining()))
        << body(*window);
    DialogCloser dialogs;
    press(*window, Qt::ControlModifier | Qt::Key_K);
    EXPECT_EQ(dialogs.closed(), 1) << "Ctrl+K opens the link dialog";
}

// Every key a command of the editor has (its tooltip and the toolbar's overflow menu show the
// first), pressed through the window wherever the focus is: the command is asked for, the link
// dialog opens, and the page does nothing of its own with the key. The commands are kept from
// changing the page, so a change is the page's own doing.
TEST_F(EditorCommandsTest, EveryKeyRunsItsCommandWhereverTheFocusIs)
{
    writeBody(plainBody);
    auto window = open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QStringList asked;
    QObject::connect(
        window->ui.HTMLed1, &htmledit::HtmlEditor::commandRequested, [&](const QString& name, bool* handled) {
            asked << name;
            *handled = true;
        });
    std::vector<std::pair<QKeyCombination, QString>> keys;
    for (QAction* action : web(*window).toolBar()->actions())
        for (const QKeySequence& key : action->shortcuts())
            keys.emplace_back(key[0], action->objectName());
    ASSERT_EQ(keys.size(), 7u) << "Bold, Italic, Underline, Link, Undo and Redo's two";

    QWebEngineView* page = web(*window).webView();
    const QDeadlineTimer deadline(240000);
    for (QWidget* focus :
         std::initializer_list<QWidget*>{page, window->ui.cmdInsertMergeFields, window->ui.cbDisableWYSIWYG}) {
        const std::string where = focus == page ? "page" : focus->objectName().toStdString();
        for (const auto& [key, command] : keys) {
            SCOPED_TRACE(where + " " + QKeySequence(key).toString().toStdString());
            web(*window).runScript("document.body.lastElementChild.textContent = 'word';");
            selectLastBlock(*window);
            // The link dialog, once closed, gives the window back.
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
            focus->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return focus == QApplication::focusWidget() || focus->isAncestorOf(QApplication::focusWidget());
            }));
            asked.clear();
            DialogCloser dialogs;
            press(*window, key);
            EXPECT_EQ(asked.join(',').toStdString(), command.toStdString());
            EXPECT_EQ(dialogs.closed(), command == "CreateLink" ? 1 : 0);
            if (focus != page)
                continue;
            // The page takes its keys in order: once a mark typed after this key is in, so is
            // whatever this key did.
            press(*window, Qt::Key_End);
            QTest::keyClick(window->windowHandle(), '!');
            EXPECT_TRUE(QTest::qWaitFor([&] { return body(*window).find('!') != std::string::npos; },
                                        int(deadline.remainingTime())));
            EXPECT_EQ(body(*window), "<p>Keep this.</p><p>word!</p>");
        }
    }

    // The code view takes no format: those keys change nothing in it; Undo and Redo are its own.
    window->ui.optCodeView->click();
    QPlainTextEdit* code = web(*window).codeView();
    code->setFocus();
    const QString markup = code->toPlainText();
    for (const auto& [key, command] : keys) {
        SCOPED_TRACE("code view " + QKeySequence(key).toString().toStdString());
        code->moveCursor(QTextCursor::Start);
        asked.clear();
        press(*window, key);
        const bool runs = command == "Undo" || command == "Redo";
        EXPECT_EQ(asked.join(',').toStdString(), runs ? command.toStdString() : "");
        EXPECT_EQ(code->toPlainText().toStdString(), markup.toStdString());
    }
}

// A person who types as the editor opens types into the message, in the view it opens in; no
// key of it presses a button.
TEST_F(EditorCommandsTest, OpensWithTheFocusWhereAPersonTypes)
{
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "code view" : "edit view");
        writeBody(plainBody);
        masterSql("UPDATE tblCampaigns SET DisableWYSIWYG = ? WHERE CampaignID = ?", {raw ? -1 : 0, campaign});
        auto window = open();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QWidget* view = raw ? static_cast<QWidget*>(window->ui.txtHTML) : web(*window).webView();
        ASSERT_TRUE(view == QApplication::focusWidget() || view->isAncestorOf(QApplication::focusWidget()))
            << QApplication::focusWidget()->objectName().toStdString();
        // The page runs our scripts in order: once one is answered, the page is editable.
        ASSERT_TRUE(raw || web(*window).runScript("0").has_value());
        DialogCloser dialogs;
        for (const char c : std::string_view("Hi there"))
            QTest::keyClick(window->windowHandle(), c);
        EXPECT_EQ(dialogs.closed(), 0);
        if (raw) {
            EXPECT_TRUE(window->ui.txtHTML->toPlainText().startsWith("Hi there<HEAD>"))
                << window->ui.txtHTML->toPlainText().toStdString();
            continue;
        }
        // The page takes its keys in order: Return is in once its line break is.
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return body(*window).find("<br>") != std::string::npos; }, 240000))
            << body(*window);
        EXPECT_EQ(body(*window), "<p>Keep this.</p><p>wordHi there</p><p><br></p>");
    }
}

// Switching views keeps the caret's place: the code view opens where the caret was in the page,
// and the page gets the caret back where it stands in the code.
TEST_F(EditorCommandsTest, ViewSwitchKeepsTheCaret)
{
    writeBody("<p>Keep this.</p><p>some <b>bold</b> word</p>");
    auto window = open();
    web(*window).runScript("(function() { var t = document.body.lastElementChild.lastChild;"
                           " var r = document.createRange(); r.setStart(t, 3); r.collapse(true);"
                           " var s = window.getSelection(); s.removeAllRanges(); s.addRange(r); })()");
    window->ui.optCodeView->click();
    EXPECT_FALSE(web(*window).toolBar()->findChild<QAction*>("Bold")->isEnabled()) << "no formatting in the code";
    EXPECT_TRUE(web(*window).toolBar()->findChild<QAction*>("PictureFile")->isEnabled());
    QPlainTextEdit* code = web(*window).codeView();
    const QString markup = code->toPlainText();
    EXPECT_EQ(code->textCursor().position(), markup.indexOf("</b> w") + 7) << markup.toStdString();

    QTextCursor cursor = code->textCursor();
    cursor.setPosition(int(markup.indexOf("Keep") + 2));
    code->setTextCursor(cursor);
    window->ui.optEditView->click();
    EXPECT_EQ(web(*window)
                  .runScript("window.getSelection().anchorNode.data + '|' + window.getSelection().anchorOffset")
                  ->toString(),
              "Keep this.|2");
}

// A picture from a file is copied into www/images (a second one of the same name gets a name of
// its own), referenced relative to www, and a sender run embeds it.
TEST_F(EditorCommandsTest, PictureFromFileIsCopiedAndEmbedded)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString picture = home.file("photo one.png");
    ASSERT_TRUE(image.save(picture));
    ASSERT_TRUE(QDir().mkpath(home.file("data/www/images")));
    QFile taken(home.file("data/www/images/photo_one.png"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("another picture");
    taken.close();

    writeBody(plainBody);
    {
        auto window = open();
        TestPrompt prompt;
        prompt.queueText(picture);
        trigger(*window, "PictureFile");
        EXPECT_EQ(prompt.prompts().at(0).kind, PromptRequest::Kind::OpenFile);
        ASSERT_TRUE(window->save());
    }
    EXPECT_TRUE(fileBytes().contains("<img src=\"images/photo_one-2.png\">")) << fileBytes().toStdString();
    QFile copy(home.file("data/www/images/photo_one-2.png"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    QFile original(picture);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll());

    for (const char* sub : {"temporary", "logs", "debug", "smtp"})
        ASSERT_TRUE(QDir().mkpath(home.file("data/") + sub));
    AiosmtpdServer server(home.file("data/smtp"), {});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    masterSql("UPDATE tblConfiguration SET SMTPServer = ?, ReturnPathAddress = 'bounces@example.org'",
              {QString("127.0.0.1:%1").arg(server.port())});
    masterSql("UPDATE tblCampaigns SET FromAddress = 'news@example.org', FromName = 'News', Subject = 'Hi',"
              " PlainTextMessage = 'Hi', CompletionStatusEmailAddress = '' WHERE CampaignID = ?",
              {campaign});
    sender::MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    sendCampaign(master(), lists(), state->dataPath(), campaign, smtp, QDateTime(QDate(2020, 5, 1), QTime(9, 0)));
    const QList<AiosmtpdServer::Message> messages = server.messages();
    ASSERT_FALSE(messages.isEmpty());
    const QString data = QString::fromUtf8(messages[0].data);
    EXPECT_TRUE(data.contains("multipart/related")) << data.toStdString();
    const qsizetype cid = data.indexOf("src=3D\"cid:") >= 0 ? data.indexOf("src=3D\"cid:") : data.indexOf("src=\"cid:");
    ASSERT_GE(cid, 0) << data.toStdString();
    EXPECT_TRUE(data.contains("Content-ID: <", Qt::CaseInsensitive));
    EXPECT_FALSE(data.contains("images/photo_one-2.png")) << "the reference became the part's Content-ID";
}
