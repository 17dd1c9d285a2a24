/*
 * Drives the schedule dialog and the startup schedule dialog through their widgets, against the
 * campaign fixture's database. The tests check both what the dialogs show and what lands in
 * tblCampaigns. ScheduleWindows adds one campaign in SetUp and opens frmSchedule on it with a
 * clock lambda that returns the fixture's clock, so a test can move the clock before opening.
 * Message boxes are answered by ScriptedPrompt, whose answers are queued before the action that
 * asks. The lambda given to each ScriptedPrompt turns whatever it reports into a test failure.
 */
#include "CampaignFixture.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "postvane/campaigns/ScheduleFields.h"
#include "postvane/campaigns/frmSchedule.h"
#include "postvane/campaigns/frmScheduleCheckAtStartup.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTest>

class ScheduleWindows : public CampaignTest
{
protected:
    // A fatal failure inside the base SetUp only returns from it, so this checks for one before
    // adding a campaign to a database that may not be ready.
    void SetUp() override
    {
        CampaignTest::SetUp();
        if (HasFatalFailure())
            return;
        // The key of the campaign every test in this fixture works on.
        id = addCampaign("Spring");
    }
    // The lambda captures this and reads clock on each call, so the dialog sees the fixture's
    // clock as it stands at that moment.
    std::unique_ptr<frmSchedule> openSchedule()
    {
        auto dialog =
            std::make_unique<frmSchedule>(master, id, campaigns::DateOrder::MonthFirst, [this] { return clock; });
        dialog->show();
        dialog->activateWindow();
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }
    qint64 id = 0;
};

TEST_F(ScheduleWindows, scheduleDialogStoresWhatWasTyped)
{
    auto dialog = openSchedule();
    const frmSchedule::Controls& ui = dialog->controls();
    EXPECT_EQ(dialog->windowTitle(), "Schedule - Spring");
    // A title and a close box: nothing to minimise or maximise.
    EXPECT_TRUE(dialog->windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    ASSERT_EQ(dialog->findChild<QLineEdit*>("txtStartTime"), ui.txtStartTime);
    // A campaign with no stored schedule opens as run-once, with repeat 0, the interval list
    // disabled and the calendar on the clock's date.
    EXPECT_TRUE(ui.cbRunOneTimeOnly->isChecked());
    EXPECT_EQ(ui.txtRepeatEvery->text(), "0");
    EXPECT_FALSE(ui.clbRepeatInterval->isEnabled());
    EXPECT_EQ(ui.MonthView1->selectedDate(), clock.date()) << "no stored date: today";

    // Unticking sets the repeat number to 1 and enables the repeat controls.
    QTest::mouseClick(ui.cbRunOneTimeOnly, Qt::LeftButton);
    EXPECT_EQ(ui.txtRepeatEvery->text(), "1");
    EXPECT_TRUE(ui.clbRepeatInterval->isEnabled());
    ui.clbRepeatInterval->setCurrentText("Day(s)");

    // 14:05 typed, then Alt+O at once: stored as 02:05 PM.
    ui.MonthView1->setSelectedDate(QDate(2026, 12, 5));
    ui.txtStartTime->setFocus();
    QTest::keyClicks(ui.txtStartTime, "14:05");
    // Alt+O is pressed while the time box still has focus, so the typed text must be taken without
    // the box first being left.
    QTest::keyClick(ui.txtStartTime, Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // 14:05 is stored in 12-hour form, and the date month first as the dialog was opened.
    EXPECT_EQ(column(id, "StartTime"), "02:05 PM");
    EXPECT_EQ(column(id, "StartDate"), "12/5/2026");
    EXPECT_EQ(column(id, "RepeatEvery"), "1");
    EXPECT_EQ(column(id, "RepeatInterval"), "Day(s)");
}

TEST_F(ScheduleWindows, aStartInThePastAsksFirst)
{
    ScriptedPrompt scripted([](const QString& what) { ADD_FAILURE() << what.toStdString(); });
    auto dialog = openSchedule();
    const frmSchedule::Controls& ui = dialog->controls();
    ui.MonthView1->setSelectedDate(QDate(2026, 3, 9));
    ui.txtStartTime->setText("9:00 AM");

    // Yes means going back to change the date, so nothing is stored and the dialog stays open.
    scripted.queue(QMessageBox::Yes);
    // Emitting Click directly skips mouse geometry and reaches the button's handler at once.
    emit ui.cmdOK->Click();
    ASSERT_EQ(scripted.prompts().size(), 1u);
    EXPECT_EQ(scripted.prompts()[0].text, QString::fromUtf8(campaigns::pastStartQuestion));
    EXPECT_TRUE(dialog->isVisible()) << "Yes: change the date, nothing stored";
    EXPECT_EQ(column(id, "StartTime"), "");

    // No keeps the past start: the time is stored and the dialog is accepted.
    scripted.queue(QMessageBox::No);
    emit ui.cmdOK->Click();
    EXPECT_EQ(column(id, "StartTime"), "09:00 AM");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(ScheduleWindows, aTimeThatCannotBeReadIsRefusedNotSavedAsNoTime)
{
    // A stored schedule is set first, to prove that an unreadable entry does not overwrite it.
    sql("UPDATE tblCampaigns SET StartTime = '08:30 AM', StartDate = '12/24/2026' WHERE CampaignID = ?", {id});
    ScriptedPrompt scripted([](const QString& what) { ADD_FAILURE() << what.toStdString(); });
    auto dialog = openSchedule();
    const frmSchedule::Controls& ui = dialog->controls();
    ui.txtStartTime->clear();
    ui.txtStartTime->setFocus();
    QTest::keyClicks(ui.txtStartTime, "half past 9");
    // Leaving the box keeps the text for the user to mend.
    ui.MonthView1->setFocus();
    EXPECT_EQ(ui.txtStartTime->text(), "half past 9");

    scripted.queue(QMessageBox::Ok);
    emit ui.cmdOK->Click();
    ASSERT_EQ(scripted.prompts().size(), 1u);
    // The message is the unreadableTimeText template with its placeholder filled by the typed
    // text.
    EXPECT_EQ(scripted.prompts()[0].text, QString::fromUtf8(campaigns::unreadableTimeText).arg("half past 9"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(column(id, "StartTime"), "08:30 AM") << "the stored schedule stays";

    // The model refuses it as well; a cleared box is no schedule.
    QString error;
    // The save function refuses 25:99 on its own, returns false with an error text and leaves the
    // column as it was.
    EXPECT_FALSE(campaigns::saveScheduleFields(
        master, id, {}, "25:99", QDate(2026, 12, 24), "0", campaigns::DateOrder::MonthFirst, &error));
    EXPECT_EQ(column(id, "StartTime"), "08:30 AM");
    EXPECT_FALSE(error.isEmpty());
    // A box holding only spaces counts as no time: the dialog accepts and StartTime is stored
    // empty.
    ui.txtStartTime->setText("  ");
    emit ui.cmdOK->Click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(column(id, "StartTime"), "");
}

TEST_F(ScheduleWindows, startupDialogLeavesTickedCampaignsDue)
{
    const qint64 other = addCampaign("Autumn");
    schedule(id, "3/9/2026", "02:00 PM");
    schedule(other, "3/9/2026", "03:00 PM");
    // An owner in the screen's corner: the dialog still stands in the screen's centre, fixed in size.
    QWidget owner;
    owner.setGeometry(0, 0, 200, 150);
    owner.show();
    frmScheduleCheckAtStartup dialog(
        master,
        campaigns::DateOrder::MonthFirst,
        [this] { return clock; },
        {{id, "Spring"}, {other, "Autumn"}},
        &owner);
    EXPECT_TRUE(dialog.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    const QPoint offCentre = dialog.geometry().center() - dialog.screen()->availableGeometry().center();
    // The dialog's centre must lie within 8 pixels, by Manhattan distance, of the screen's
    // available centre, even though its owner sits in the corner.
    EXPECT_LE(offCentre.manhattanLength(), 8) << offCentre.x() << "," << offCentre.y();
    QListWidget* list = dialog.findChild<QListWidget*>("lbList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Spring");
    // Both campaigns start unticked. Ticking only Spring and pressing Alt+O must keep Spring's
    // start and clear Autumn's.
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    list->item(0)->setCheckState(Qt::Checked);
    QTest::keyClick(&dialog, Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(column(id, "StartTime"), "02:00 PM");
    EXPECT_EQ(column(other, "StartTime"), "");
}

TEST_F(ScheduleWindows, aScheduleThatCouldNotBeReadSaysWhyAndOkStoresNothing)
{
    schedule(id, "3/9/2026", "02:00 PM", 2, "Day(s)");
    // Renaming the table makes the dialog's load fail; the rename is undone further down.
    sql("ALTER TABLE tblCampaigns RENAME TO tblCampaignsAway");
    ScriptedPrompt scripted([](const QString& what) { ADD_FAILURE() << what.toStdString(); });
    scripted.queue(QMessageBox::Ok);
    auto dialog = openSchedule();
    ASSERT_EQ(scripted.prompts().size(), 1u);
    const QString shown = scripted.prompts()[0].text;
    // The load message begins with scheduleNotLoadedText and carries the database error, which
    // names the missing table.
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(campaigns::scheduleNotLoadedText))) << shown.toStdString();
    EXPECT_TRUE(shown.contains("tblCampaigns")) << shown.toStdString();
    EXPECT_FALSE(dialog->controls().cmdOK->isEnabled());

    // Even once the table is back, the empty boxes are never stored.
    sql("ALTER TABLE tblCampaignsAway RENAME TO tblCampaigns");
    scripted.queue(QMessageBox::Ok);
    // Alt+O still raises a message, the second prompt, and stores nothing, so the boxes left empty
    // by the failed load never replace the stored schedule.
    QTest::keyClick(dialog.get(), Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(scripted.prompts().size(), 2u);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(column(id, "StartTime"), "02:00 PM");
    EXPECT_EQ(column(id, "RepeatEvery"), "2");
}

TEST_F(ScheduleWindows, continueOnADatabaseThatRefusesWritesSaysWhyAndStaysOpen)
{
    schedule(id, "3/9/2026", "02:00 PM");
    frmScheduleCheckAtStartup dialog(
        master, campaigns::DateOrder::MonthFirst, [this] { return clock; }, {{id, "Spring"}});
    dialog.show();
    ASSERT_TRUE(master.exec("PRAGMA query_only = ON"));
    ScriptedPrompt scripted([](const QString& what) { ADD_FAILURE() << what.toStdString(); });
    scripted.queue(QMessageBox::Ok);
    emit dialog.cmdContinue()->Click();
    ASSERT_EQ(scripted.prompts().size(), 1u);
    EXPECT_TRUE(scripted.prompts()[0].text.startsWith("The schedules could not be stored:"));
    // The message carries SQLite's error text, which is checked for "readonly", and the dialog
    // stays open with the schedule unchanged.
    EXPECT_TRUE(scripted.prompts()[0].text.contains("readonly")) << scripted.prompts()[0].text.toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(column(id, "StartTime"), "02:00 PM");
}
