// The configuration window on a real velmoran.sto.
#include "ConfigFixture.h"
#include "common/core/StoredPassword.h"
#include "common/widgets/CustomButton.h"
#include "platform/db/Statement.h"
#include "platform/protect/Protect.h"
#include "postvane/config/CustomLabels.h"
#include "postvane/config/frmSMTPAuthentication.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

namespace {

// A null button fails the test and skips the click, but only this helper returns; the calling test
// goes on.
void clickButton(CustomButton* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
}

} // namespace

TEST_F(ConfigWindowTest, showsEverySettingStoresChangesAndShowsThemAgain)
{
    // Flags are stored as -1, 1 or 0. Both -1 and 1 must show as ticked and 0 as unticked.
    const std::pair<const char*, QVariant> row[] = {
        {"SMTPServer", "smtp.example:2525"},
        {"EnableSMTPSSL", -1},
        {"SMTPUsername", "sender"},
        {"SMTPPassword", "smtp pass"},
        {"SMTPConnectionCycle", 40},
        {"HELOName", "helo.example"},
        {"EnableBouncedEmail", -1},
        {"EnableUnsubscribeEmail", 0},
        {"ReturnPathAddress", "bounce@example.org"},
        {"ResponseServerType", "IMAP4"},
        {"ResponseIMAPFolder", "Bounces"},
        {"ReturnPathPOPServer", "imap.example"},
        {"EnablePOPSSL", 1},
        {"ReturnPathPOPUsername", "bouncer"},
        {"ReturnPathPOPPassword", "pop pass"},
        {"POPCycleMinutes", 7},
        {"EnableGlobalUnsubscribe", -1},
        {"Text1Label", "T1"},
        {"Text2Label", "T2"},
        {"Text3Label", "T3"},
        {"Numeric1Label", "N1"},
        {"Numeric2Label", "N2"},
        {"Numeric3Label", "N3"},
        {"AlternateImportMode", -1},
    };
    for (const auto& [column, value] : row)
        store(column, value);

    frmConfiguration& w = openWindow();
    ASSERT_TRUE(w.isLoaded());
    EXPECT_EQ(w.ui.tabSettings->currentIndex(), 0);
    EXPECT_EQ(w.ui.tabSettings->tabText(1), QStringLiteral("Bounce/Unsubscribe Email Handling"));
    EXPECT_EQ(w.ui.txtSMTPServer->text(), "smtp.example:2525");
    EXPECT_TRUE(w.ui.cbEnableSMTPSSL->isChecked());
    EXPECT_EQ(w.ui.txtSMTPUsername->text(), "sender");
    EXPECT_EQ(w.ui.txtSMTPPassword->text(), "smtp pass");
    // The main window's SMTP username and password boxes stay hidden even when filled; they are
    // edited through the authentication dialog.
    EXPECT_TRUE(w.ui.txtSMTPUsername->isHidden());
    EXPECT_TRUE(w.ui.txtSMTPPassword->isHidden());
    EXPECT_TRUE(w.ui.txtDNSServer->isHidden());
    EXPECT_EQ(w.ui.txtSMTPConnectionCycle->text(), "40");
    EXPECT_EQ(w.ui.txtHELOName->text(), "helo.example");
    EXPECT_TRUE(w.ui.cbEnableBouncedEmail->isChecked());
    EXPECT_FALSE(w.ui.cbEnableUnsubscribeEmail->isChecked());
    EXPECT_EQ(w.ui.txtReturnPath->text(), "bounce@example.org");
    EXPECT_EQ(w.ui.clbResponseServerType->currentText(), "IMAP4");
    EXPECT_FALSE(w.ui.txtResponseIMAPFolder->isHidden());
    EXPECT_EQ(w.ui.txtResponseIMAPFolder->text(), "Bounces");
    EXPECT_EQ(w.ui.txtReturnPathPOPServer->text(), "imap.example");
    EXPECT_TRUE(w.ui.cbEnablePOPSSL->isChecked());
    EXPECT_EQ(w.ui.txtReturnPathPOPUsername->text(), "bouncer");
    EXPECT_EQ(w.ui.txtReturnPathPOPPassword->text(), "pop pass");
    EXPECT_EQ(w.ui.txtReturnPathPOPPassword->echoMode(), QLineEdit::Password);
    // A stored number of minutes is shown as "N Minutes".
    EXPECT_EQ(w.ui.clbPOPCheckMinutes->currentText(), "7 Minutes");
    EXPECT_TRUE(w.ui.cbEnableGlobalUnsubscribe->isChecked());
    EXPECT_EQ(w.ui.txtText1Label->text(), "T1");
    EXPECT_EQ(w.ui.txtNumeric3Label->text(), "N3");
    EXPECT_TRUE(w.ui.cbAlternateImportMode->isChecked());
    EXPECT_TRUE(w.ui.lblSMTPPasswordUnreadable->isHidden());

    // Change every control, then OK.
    w.ui.txtSMTPServer->setText("other.example");
    w.ui.cbEnableSMTPSSL->setChecked(false);
    w.ui.txtSMTPUsername->setText("sender2");
    w.ui.txtSMTPPassword->setText("new smtp pass");
    // A negative cycle is accepted here and stored as -3.
    w.ui.txtSMTPConnectionCycle->setText("-3");
    w.ui.txtHELOName->setText("box");
    w.ui.cbEnableBouncedEmail->setChecked(false);
    w.ui.cbEnableUnsubscribeEmail->setChecked(true);
    w.ui.txtReturnPath->setText("replies@example.org");
    // Switching to POP3 hides the IMAP folder box and its label, yet the folder text "Bounces" is
    // still stored.
    w.ui.clbResponseServerType->setCurrentText("POP3");
    EXPECT_TRUE(w.ui.txtResponseIMAPFolder->isHidden());
    EXPECT_TRUE(w.ui.lblIMAPFolder->isHidden());
    w.ui.txtReturnPathPOPServer->setText("pop.example");
    w.ui.cbEnablePOPSSL->setChecked(false);
    w.ui.txtReturnPathPOPUsername->setText("popper");
    w.ui.txtReturnPathPOPPassword->setText("new pop pass");
    // Index 14 must store 15, and reopening shows "15 Minutes".
    w.ui.clbPOPCheckMinutes->setCurrentIndex(14);
    w.ui.cbEnableGlobalUnsubscribe->setChecked(false);
    w.ui.txtText1Label->setText("Shoe size");
    w.ui.txtNumeric3Label->setText("Score");
    w.ui.cbAlternateImportMode->setChecked(false);
    clickButton(w.ui.cmdOK);
    EXPECT_TRUE(w.isHidden());

    EXPECT_EQ(stored("SMTPServer"), "other.example");
    EXPECT_EQ(stored("EnableSMTPSSL").toInt(), 0);
    EXPECT_EQ(stored("SMTPUsername"), "sender2");
    EXPECT_EQ(stored("SMTPConnectionCycle").toInt(), -3);
    EXPECT_EQ(stored("HELOName"), "box");
    EXPECT_EQ(stored("EnableBouncedEmail").toInt(), 0);
    // A ticked box must store some non-zero value; the exact value is not fixed here.
    EXPECT_NE(stored("EnableUnsubscribeEmail").toInt(), 0);
    EXPECT_EQ(stored("ReturnPathAddress"), "replies@example.org");
    EXPECT_EQ(stored("ResponseServerType"), "POP3");
    EXPECT_EQ(stored("ResponseIMAPFolder"), "Bounces");
    EXPECT_EQ(stored("ReturnPathPOPServer"), "pop.example");
    EXPECT_EQ(stored("ReturnPathPOPUsername"), "popper");
    EXPECT_EQ(stored("POPCycleMinutes").toInt(), 15);
    EXPECT_EQ(stored("EnableGlobalUnsubscribe").toInt(), 0);
    EXPECT_EQ(stored("Text1Label"), "Shoe size");
    EXPECT_EQ(stored("Numeric3Label"), "Score");
    EXPECT_EQ(stored("AlternateImportMode").toInt(), 0);
    // Passwords: the protected form, no clear text.
    for (const auto& [column, clear] :
         {std::pair{"SMTPPassword", "new smtp pass"}, std::pair{"ReturnPathPOPPassword", "new pop pass"}}) {
        const QString value = stored(column).toString();
        EXPECT_TRUE(protect::isProtectedForm(value)) << column;
        EXPECT_FALSE(value.contains(clear));
        EXPECT_FALSE(value.contains(QString::fromLatin1(QByteArray(clear).toBase64())));
        EXPECT_EQ(PasswordFromStored(value), QString::fromUtf8(clear));
    }

    // Reopening shows the saved values, with the passwords read back into clear text.
    frmConfiguration& again = openWindow();
    EXPECT_EQ(again.ui.txtSMTPServer->text(), "other.example");
    EXPECT_EQ(again.ui.txtSMTPPassword->text(), "new smtp pass");
    EXPECT_EQ(again.ui.txtReturnPathPOPPassword->text(), "new pop pass");
    EXPECT_EQ(again.ui.txtSMTPConnectionCycle->text(), "-3");
    EXPECT_EQ(again.ui.clbPOPCheckMinutes->currentText(), "15 Minutes");
    EXPECT_EQ(again.ui.clbResponseServerType->currentText(), "POP3");

    // The list window's captions.
    const std::optional<config::CustomLabels> labels = config::readCustomLabels(state->masterConnection);
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->text1, "Shoe size");
    EXPECT_EQ(labels->text2, "T2");
    EXPECT_EQ(labels->numeric3, "Score");
}

// With unsubscribe checking ticked and every mailbox box empty, each save reports only the first
// empty box. It switches to page 1, focuses that box and stores nothing, not even the changed
// server.
TEST_F(ConfigWindowTest, validationMessagesComeInOrderAndStoreNothing)
{
    store("SMTPServer", "before.example");
    frmConfiguration& w = openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.ui.txtSMTPServer->setText("after.example");
    w.ui.cbEnableUnsubscribeEmail->setChecked(true);
    const char* const messages[] = {
        "Since you enabled the bounce/unsubscribe email checking, you must enter an email address for these responses.",
        "Since you enabled the bounce/unsubscribe email checking, you must enter a POP server name or IP.",
        "Since you enabled the bounce/unsubscribe email checking, you must enter a POP username",
        "Since you enabled the bounce/unsubscribe email checking, you must enter a POP server password.",
    };
    QLineEdit* const boxes[] = {
        w.ui.txtReturnPath, w.ui.txtReturnPathPOPServer, w.ui.txtReturnPathPOPUsername, w.ui.txtReturnPathPOPPassword};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        TestPrompt prompt;
        prompt.queue(QMessageBox::Ok);
        // The window is put on page 2 before each save, to prove the save jumps back to page 1.
        w.ui.tabSettings->setCurrentIndex(2);
        w.saveAndClose();
        ASSERT_EQ(prompt.prompts().size(), 1u);
        EXPECT_EQ(prompt.prompts()[0].text, QString::fromUtf8(messages[i]));
        EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompt.prompts()[0].title, Prompt::programTitle());
        EXPECT_EQ(w.ui.tabSettings->currentIndex(), 1); // the page of the empty box
        EXPECT_TRUE(boxes[i]->hasFocus());
        EXPECT_FALSE(w.isHidden());
        EXPECT_EQ(stored("SMTPServer"), "before.example");
        boxes[i]->setText(" "); // a blank counts as filled
    }
    // Nothing is queued, for a save that now shows no message and stores the changes.
    TestPrompt none;
    w.saveAndClose();
    EXPECT_EQ(stored("SMTPServer"), "after.example");
    EXPECT_EQ(stored("ReturnPathAddress"), " ");
}

// With both checking switches off, nothing is required: an emptied POP server is stored empty, and
// an empty password stays empty.
TEST_F(ConfigWindowTest, withBothSwitchesOffEmptyMailboxFieldsAreStored)
{
    store("ReturnPathPOPServer", "pop.example");
    frmConfiguration& w = openWindow();
    w.ui.txtReturnPathPOPServer->clear();
    w.saveAndClose();
    EXPECT_EQ(stored("ReturnPathPOPServer"), "");
    EXPECT_EQ(stored("ReturnPathPOPPassword"), "");
}

// A stored 0 or NULL shows as the 5-minute entry, and 1 uses the singular "1 Minute".
TEST_F(ConfigWindowTest, opensStoredValuesByTheirRules)
{
    const struct
    {
        QVariant minutes;
        const char* shown;
    } cycles[] = {{0, "5 Minutes"}, {QVariant(), "5 Minutes"}, {1, "1 Minute"}, {15, "15 Minutes"}};
    for (const auto& c : cycles) {
        SCOPED_TRACE(c.shown);
        store("POPCycleMinutes", c.minutes);
        EXPECT_EQ(openWindow().ui.clbPOPCheckMinutes->currentText(), QString::fromUtf8(c.shown));
    }

    // Lower-case imap4 is not matched and shows as POP3. A NULL folder is shown and stored as
    // INBOX, while an empty folder stays empty. A NULL connection cycle shows 0.
    store("ResponseServerType", "imap4");
    store("ResponseIMAPFolder", QVariant());
    store("SMTPConnectionCycle", QVariant());
    frmConfiguration& w = openWindow();
    EXPECT_EQ(w.ui.clbResponseServerType->currentText(), "POP3");
    EXPECT_TRUE(w.ui.txtResponseIMAPFolder->isHidden());
    EXPECT_EQ(w.ui.txtResponseIMAPFolder->text(), "INBOX");
    EXPECT_EQ(w.ui.txtSMTPConnectionCycle->text(), "0");
    w.ui.clbResponseServerType->setCurrentText("IMAP4");
    EXPECT_FALSE(w.ui.txtResponseIMAPFolder->isHidden());
    EXPECT_FALSE(w.ui.lblIMAPFolder->isHidden());
    w.ui.clbResponseServerType->setCurrentText("POP3");
    w.saveAndClose();
    EXPECT_EQ(stored("ResponseServerType"), "POP3");
    EXPECT_EQ(stored("ResponseIMAPFolder"), "INBOX");

    store("ResponseIMAPFolder", "");
    EXPECT_EQ(openWindow().ui.txtResponseIMAPFolder->text(), "");
    window->saveAndClose();
    EXPECT_EQ(stored("ResponseIMAPFolder"), "");
}

// Each box's maximum length matches its column. Typing 60 characters keeps 50, and 50 are stored.
TEST_F(ConfigWindowTest, textBoxesTakeAtMostTheirColumnsWidth)
{
    frmConfiguration& w = openWindow();
    EXPECT_EQ(w.ui.txtText1Label->maxLength(), 50);
    EXPECT_EQ(w.ui.txtResponseIMAPFolder->maxLength(), 50);
    EXPECT_EQ(w.ui.txtHELOName->maxLength(), 100);
    EXPECT_EQ(w.ui.txtSMTPServer->maxLength(), 255);
    w.ui.txtText2Label->setFocus();
    QTest::keyClicks(w.ui.txtText2Label, QString(60, QLatin1Char('x')));
    EXPECT_EQ(w.ui.txtText2Label->text().size(), 50);
    w.saveAndClose();
    EXPECT_EQ(stored("Text2Label").toString(), QString(50, QLatin1Char('x')));
}

// On leaving the box, its text is replaced by the number it begins with, spaces inside dropped: "
// 1 0" gives 10. A text that does not begin with a number gives 0.
TEST_F(ConfigWindowTest, connectionCycleBoxKeepsTheNumberItBeginsWith)
{
    frmConfiguration& w = openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const std::pair<const char*, const char*> cases[] = {
        {"25 per hour", "25"}, {"letters", "0"}, {"", "0"}, {"-3", "-3"}, {" 1 0", "10"}};
    for (const auto& [typed, shown] : cases) {
        SCOPED_TRACE(typed);
        w.ui.txtSMTPConnectionCycle->setFocus();
        w.ui.txtSMTPConnectionCycle->setText(QString::fromUtf8(typed));
        w.ui.txtHELOName->setFocus();
        EXPECT_EQ(w.ui.txtSMTPConnectionCycle->text(), QString::fromUtf8(shown));
    }
    // Too large for the column: a message, the row unchanged, the window open.
    w.ui.txtSMTPConnectionCycle->setText("99999999999");
    w.ui.txtSMTPServer->setText("kept.example");
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    w.saveAndClose();
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_TRUE(prompt.prompts()[0].text.contains("too large"));
    EXPECT_EQ(stored("SMTPServer"), "");
    EXPECT_FALSE(w.isHidden());
}

// A clear-text password from an older row opens as it is and is stored protected at the next save.
// An empty one stays empty.
TEST_F(ConfigWindowTest, legacyClearPasswordsOpenAndAreProtectedAtTheNextSave)
{
    store("SMTPPassword", "old clear");
    store("ReturnPathPOPPassword", "");
    frmConfiguration& w = openWindow();
    EXPECT_EQ(w.ui.txtSMTPPassword->text(), "old clear");
    w.saveAndClose();
    EXPECT_TRUE(protect::isProtectedForm(stored("SMTPPassword").toString()));
    EXPECT_EQ(PasswordFromStored(stored("SMTPPassword")), "old clear");
    EXPECT_EQ(stored("ReturnPathPOPPassword"), ""); // empty stays empty
}

// The passwords are sealed with the current key file. The file is then removed, and protect is
// called again so that a new key exists.
TEST_F(ConfigWindowTest, passwordSealedUnderAnotherKeyIsNoPasswordAndIsKeptUntilTypedAgain)
{
    const std::optional<QString> sealed = protect::protect(QStringLiteral("lost secret"));
    ASSERT_TRUE(sealed);
    store("SMTPPassword", *sealed);
    store("ReturnPathPOPPassword", *sealed);
    // Another key: the user's key file replaced.
    ASSERT_TRUE(QFile::remove(protect::keyFilePath()));
    ASSERT_TRUE(protect::protect(QStringLiteral("x")));

    // A password that cannot be opened with the current key shows as an empty box with its warning
    // label. PasswordFromStored also gives an empty text for it.
    frmConfiguration& w = openWindow();
    EXPECT_EQ(w.ui.txtSMTPPassword->text(), "");
    EXPECT_EQ(w.ui.txtReturnPathPOPPassword->text(), "");
    EXPECT_FALSE(w.ui.lblSMTPPasswordUnreadable->isHidden());
    EXPECT_FALSE(w.ui.lblPOPPasswordUnreadable->isHidden());
    EXPECT_TRUE(w.ui.lblPOPPasswordUnreadable->text().contains("again"));
    EXPECT_EQ(PasswordFromStored(*sealed), ""); // never handed to a server

    // Not typed again: the stored value stays; typed again: the new one is stored.
    w.ui.txtReturnPathPOPPassword->setText("new secret");
    EXPECT_TRUE(w.ui.lblPOPPasswordUnreadable->isHidden());
    w.saveAndClose();
    EXPECT_EQ(stored("SMTPPassword"), *sealed);
    EXPECT_EQ(PasswordFromStored(stored("ReturnPathPOPPassword")), "new secret");
}

TEST_F(ConfigWindowTest, rowThatCannotBeReadKeepsOkDisabled)
{
    // A stored 16 cannot be read as a POP cycle: the load fails, the error label names the column,
    // the boxes stay empty and OK is disabled.
    store("POPCycleMinutes", 16);
    store("SMTPServer", "real.example");
    frmConfiguration& w = openWindow();
    EXPECT_FALSE(w.isLoaded());
    EXPECT_FALSE(w.ui.cmdOK->isEnabled());
    EXPECT_FALSE(w.ui.lblLoadError->isHidden());
    EXPECT_TRUE(w.ui.lblLoadError->text().contains("POPCycleMinutes"));
    EXPECT_EQ(w.ui.txtSMTPServer->text(), "");
    // Neither saveAndClose nor Alt+S saves from a window whose load failed; both stored values
    // stay as they were.
    w.saveAndClose();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(w.ui.txtSMTPServer, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(stored("SMTPServer"), "real.example");
    EXPECT_EQ(stored("POPCycleMinutes").toInt(), 16);

    // With no configuration row at all, OK stays disabled and readCustomLabels returns no value.
    ASSERT_TRUE(db::execute(state->masterConnection, "DELETE FROM tblConfiguration"));
    EXPECT_FALSE(openWindow().ui.cmdOK->isEnabled());
    EXPECT_FALSE(config::readCustomLabels(state->masterConnection));
}

TEST_F(ConfigWindowTest, saveKeepsColumnsOtherProgramsWrote)
{
    frmConfiguration& w = openWindow();
    // These columns are written after the window has loaded; a save must leave them alone and
    // change only its own columns.
    store("TotalMessageCount", 1234);
    store("DefaultTemplate", "mine.htm");
    w.ui.txtSMTPServer->setText("smtp.example");
    w.saveAndClose();
    EXPECT_EQ(stored("TotalMessageCount").toInt(), 1234);
    EXPECT_EQ(stored("DefaultTemplate"), "mine.htm");
    EXPECT_EQ(stored("SMTPServer"), "smtp.example");
}

TEST_F(ConfigWindowTest, credentialsOfTheDialogReachTheDatabaseOnlyWithOk)
{
    frmConfiguration& w = openWindow();
    w.showAuthentication();
    auto* dialog = w.findChild<frmSMTPAuthentication*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "SMTP Authentication");
    dialog->ui.txtSMTPUsername->setText("typed user");
    dialog->ui.txtSMTPPassword->setText("typed pass");
    clickButton(dialog->ui.cmdOK);
    // The dialog may be deleted only once the event loop runs, so this waits up to a second for it
    // to be gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.findChild<frmSMTPAuthentication*>(); }, 1000));
    EXPECT_EQ(w.ui.txtSMTPUsername->text(), "typed user");

    // Opening it again shows them; Cancel there copies nothing.
    w.showAuthentication();
    dialog = w.findChild<frmSMTPAuthentication*>();
    ASSERT_NE(dialog, nullptr);
    // Reopening shows the earlier values. After Cancel, the main window's password box keeps
    // "typed pass".
    EXPECT_EQ(dialog->ui.txtSMTPPassword->text(), "typed pass");
    dialog->ui.txtSMTPPassword->setText("changed");
    clickButton(dialog->ui.cmdCancel);
    EXPECT_EQ(w.ui.txtSMTPPassword->text(), "typed pass");

    // The main Cancel leaves the credentials typed through the dialog unstored.
    clickButton(w.ui.cmdCancel);
    EXPECT_TRUE(w.isHidden());
    EXPECT_EQ(stored("SMTPUsername"), "");
    EXPECT_EQ(stored("SMTPPassword"), "");
}

TEST_F(ConfigWindowTest, mailboxTestButtonChecksItsBoxesInOrder)
{
    frmConfiguration& w = openWindow();
    const char* const messages[] = {
        "You must specify a POP server", "You must specify a username", "You must specify a password"};
    QLineEdit* const boxes[] = {
        w.ui.txtReturnPathPOPServer, w.ui.txtReturnPathPOPUsername, w.ui.txtReturnPathPOPPassword};
    // The mailbox test checks the server, the username and the password in that order. Each empty
    // box gives a message with no icon and a switch to page 1, and no dialog is opened; filling
    // each box moves on to the next message.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TestPrompt prompt;
        prompt.queue(QMessageBox::Ok);
        w.testMailbox();
        ASSERT_EQ(prompt.prompts().size(), 1u);
        EXPECT_EQ(prompt.prompts()[0].text, QString::fromUtf8(messages[i]));
        EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(w.ui.tabSettings->currentIndex(), 1);
        EXPECT_EQ(w.findChild<QDialog*>(), nullptr);
        boxes[i]->setText("x");
    }
}

TEST_F(ConfigWindowTest, detailsButtonExplainsTheAlternateImport)
{
    frmConfiguration& w = openWindow();
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    clickButton(w.ui.cmdDetails);
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].title, "Alternate Import Method");
    EXPECT_TRUE(prompt.prompts()[0].text.startsWith("The alternate import method is a much faster method"));
}

TEST_F(ConfigWindowTest, altKeysWorkFromAnyPage)
{
    frmConfiguration& w = openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.ui.tabSettings->setCurrentIndex(2);
    w.ui.txtText1Label->setFocus();
    w.ui.txtSMTPServer->setText("by.alt.example");
    // Alt+Shift+S, pressed in a box on page 2, still saves and closes.
    QTest::keyClick(w.ui.txtText1Label, Qt::Key_S, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(stored("SMTPServer"), "by.alt.example");
    EXPECT_TRUE(w.isHidden());
}

TEST_F(ConfigWindowTest, controlsFollowTheWindowKeepingButtonsAndBoxHeights)
{
    frmConfiguration& w = openWindow();
    // Widening the window from 700 by 500 to 1100 by 800 must widen the server box but keep button
    // sizes, box heights and fonts. The title picture spans the window's width and OK moves right.
    w.resize(700, 500);
    QApplication::processEvents();
    const QSize okSize = w.ui.cmdOK->size();
    const int boxHeight = w.ui.txtSMTPServer->height();
    const int boxWidth = w.ui.txtSMTPServer->width();
    const qreal fontSize = w.ui.txtSMTPServer->font().pointSizeF();
    w.resize(1100, 800);
    QApplication::processEvents();
    EXPECT_EQ(w.ui.cmdOK->size(), okSize);
    EXPECT_EQ(w.ui.txtSMTPServer->height(), boxHeight);
    EXPECT_GT(w.ui.txtSMTPServer->width(), boxWidth);
    EXPECT_EQ(w.ui.txtSMTPServer->font().pointSizeF(), fontSize);
    EXPECT_EQ(w.findChild<QLabel*>("picTitle")->width(), w.width());
    EXPECT_GT(w.ui.cmdOK->x(), 900);
}
