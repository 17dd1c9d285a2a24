/*
 * Tests the merge field lists, the caret insertion helper, and the picker dialog that puts a
 * chosen field into a text target registered under a name such as "SUBJECT". FILTER gets bare
 * column names and every other target, the empty name included, gets braced fields with a few more
 * entries. Targets are registered globally through MergeTargets::set. The picker, built for a
 * target name, fills its list when it is made and writes into whatever widget is registered under
 * that name when an entry is inserted. A target whose widget has been destroyed is no longer
 * found.
 */
#include "EditorFixture.h"
#include "postvane/editor/MergeFields.h"
#include "postvane/editor/frmInsertMergeFields.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QtTest/QTest>

using namespace editor;

TEST(MergeFieldEntries, filterGetsBareColumnsEveryOtherTargetBracedFields)
{
    const QStringList filter = MergeFieldEntries("FILTER");
    // FILTER has 25 entries and the braced lists have 30; the first 25 braced entries sit at the
    // same indices as the bare columns.
    ASSERT_EQ(filter.size(), 25);
    EXPECT_EQ(filter.first(), "EmailAddress");
    EXPECT_EQ(filter.last(), "AddedDate");
    EXPECT_FALSE(filter.contains("{UNIQUEID}"));
    for (const char* target : {"SUBJECT", "PLAINTEXT", "HTML", "HTMLNOWYSIWYG", ""}) {
        SCOPED_TRACE(target);
        const QStringList braced = MergeFieldEntries(QString::fromLatin1(target));
        ASSERT_EQ(braced.size(), 30);
        EXPECT_EQ(braced[0], "{EmailAddress}");
        EXPECT_EQ(braced[16], "{Currency}");
        EXPECT_EQ(braced[25], "{UNSUBSCRIBE \"unsubscribe\"}");
        EXPECT_EQ(braced.last(), "{FULLCAMPAIGNID}");
    }
}

TEST(MergeFieldInsertion, entryGoesInAtTheCaretAndTheCaretFollowsIt)
{
    struct Case
    {
        const char* text;
        int caret;
        const char* result;
        int newCaret;
    };
    // The new caret is the caret, clamped to the text's length, plus the entry's length: 2 + 3 =
    // 5, while 99 on "abc" clamps to 3 and gives 6.
    constexpr Case cases[] = {
        {"Hello", 5, "Hello{X}", 8},
        {"Hello", 0, "{X}Hello", 3},
        {"0123456789", 2, "01{X}23456789", 5},
        {"", 0, "{X}", 3},
        {"abc", 99, "abc{X}", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CaretInsertion result = InsertAtCaret(QString::fromLatin1(c.text), c.caret, "{X}");
        EXPECT_EQ(result.text, QString::fromLatin1(c.result));
        EXPECT_EQ(result.caret, c.newCaret);
    }
}

namespace {

// The ASSERT inside this void helper only ends the helper, so the calling test goes on to its own
// checks.
class PickerTest : public EditorTest
{
protected:
    void pick(const QString& target, const QString& entry)
    {
        // A new picker for each call builds its list for this target and finds the widget
        // registered at that moment.
        frmInsertMergeFields picker(*state, target);
        const QList<QListWidgetItem*> found = picker.ui.lbMergeFieldList->findItems(entry, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        picker.ui.lbMergeFieldList->setCurrentItem(found[0]);
        picker.insertSelected();
        EXPECT_EQ(picker.result(), QDialog::Accepted);
    }
};

} // namespace

TEST_F(PickerTest, insertsIntoEachTextTargetAtItsCaret)
{
    // The line and text edits are children of the window and are deleted with it; the registry
    // keeps only the targets.
    QWidget window;
    auto* subject = new QLineEdit("0123456789", &window);
    auto* filter = new QPlainTextEdit("City = ", &window);
    auto* plain = new QPlainTextEdit("Dear ,\nbye", &window);
    MergeTargets::set("SUBJECT", std::make_shared<TextBoxTarget>(subject));
    MergeTargets::set("FILTER", std::make_shared<TextBoxTarget>(filter));
    MergeTargets::set("PLAINTEXT", std::make_shared<TextBoxTarget>(plain));
    window.show();

    // A selection stays and follows the entry.
    subject->setSelection(2, 3);
    // setSelection(2, 3) selects "234". The entry goes in before it and the selected text is kept,
    // so the caret lands at 2 + 11 = 13 with nothing selected.
    pick("SUBJECT", "{FirstName}");
    EXPECT_EQ(subject->text(), "01{FirstName}23456789");
    EXPECT_EQ(subject->cursorPosition(), 13);
    EXPECT_FALSE(subject->hasSelectedText());

    QTextCursor end = filter->textCursor();
    end.movePosition(QTextCursor::End);
    filter->setTextCursor(end);
    // FILTER entries carry no braces, so the bare column name follows "City = ".
    pick("FILTER", "City");
    EXPECT_EQ(filter->toPlainText(), "City = City");

    QTextCursor afterDear = plain->textCursor();
    afterDear.setPosition(5);
    plain->setTextCursor(afterDear);
    // The caret at 5 stands after "Dear ", so the field goes before the comma and the caret moves
    // to 5 + 11 = 16.
    pick("PLAINTEXT", "{FirstName}");
    EXPECT_EQ(plain->toPlainText(), "Dear {FirstName},\nbye");
    EXPECT_EQ(plain->textCursor().position(), 16);
}

TEST_F(PickerTest, nothingGoesIntoAClosedWindowOrWithoutASelection)
{
    {
        QLineEdit gone("x");
        MergeTargets::set("SUBJECT", std::make_shared<TextBoxTarget>(&gone));
    }
    // The line edit was destroyed when its scope ended, so the registry no longer returns its
    // target.
    EXPECT_EQ(MergeTargets::find("SUBJECT"), nullptr);
    // With no widget to write into, the picker still finds the entry and is accepted.
    pick("SUBJECT", "{City}"); // no crash, nothing to write into

    QLineEdit subject("abc");
    MergeTargets::set("SUBJECT", std::make_shared<TextBoxTarget>(&subject));
    // No list item is current, so nothing is inserted, yet the dialog still closes as accepted.
    frmInsertMergeFields picker(*state, "SUBJECT");
    picker.insertSelected();
    EXPECT_EQ(subject.text(), "abc");
    EXPECT_EQ(picker.result(), QDialog::Accepted);

    // The list is chosen when the picker opens.
    frmInsertMergeFields filterPicker(*state, "FILTER");
    // This gives the same count of 25 as MergeFieldEntries("FILTER").
    EXPECT_EQ(filterPicker.ui.lbMergeFieldList->count(), 25);
}

TEST_F(PickerTest, altNInsertsAndAltCCancels)
{
    QLineEdit subject("abc");
    // With the caret at 0, the accepted entry must go in before "abc".
    subject.setCursorPosition(0);
    MergeTargets::set("SUBJECT", std::make_shared<TextBoxTarget>(&subject));
    {
        frmInsertMergeFields picker(*state, "SUBJECT");
        picker.show();
        picker.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
        picker.ui.lbMergeFieldList->setCurrentRow(0);
        picker.ui.lbMergeFieldList->setFocus();
        QTest::keyClick(picker.ui.lbMergeFieldList, Qt::Key_C, Qt::AltModifier);
        // Alt+C closes the picker as rejected and leaves the target untouched.
        EXPECT_EQ(picker.result(), QDialog::Rejected);
        EXPECT_EQ(subject.text(), "abc");
    }
    frmInsertMergeFields picker(*state, "SUBJECT");
    picker.show();
    picker.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
    picker.ui.lbMergeFieldList->setCurrentRow(0);
    QTest::keyClick(picker.ui.lbMergeFieldList, Qt::Key_N, Qt::AltModifier);
    // Row 0 is "{EmailAddress}". Alt+N inserts it at caret 0 even though the list was not given
    // the focus this time.
    EXPECT_EQ(subject.text(), "{EmailAddress}abc");
}

TEST_F(PickerTest, theCustomColumnsShowTheirCaptions)
{
    // Only two custom columns get labels; the others keep empty captions.
    masterSql("UPDATE tblConfiguration SET Text1Label = 'Member since', Numeric2Label = 'Points'");
    for (const char* target : {"SUBJECT", "FILTER"}) {
        SCOPED_TRACE(target);
        frmInsertMergeFields picker(*state, QString::fromLatin1(target));
        const QListWidget* list = picker.ui.lbMergeFieldList;
        const bool braced = QLatin1String(target) != QLatin1String("FILTER");
        // The custom columns sit at the same indices in the braced and bare lists, so one index
        // serves both targets.
        EXPECT_EQ(list->item(20)->text(), braced ? "{Text1}" : "Text1");
        EXPECT_EQ(list->item(20)->toolTip(), "Member since");
        EXPECT_EQ(list->item(18)->toolTip(), "Points");
        // Item 21 has no label set, so its tooltip is empty.
        EXPECT_EQ(list->item(21)->toolTip(), "");
    }
}
