/*
 * Tests drive ListPanelCommands against a fake panel and scripted prompts that replay queued
 * answers in order. FakePanel stands for both the list window and the campaign timers, and records
 * each call it gets in `calls`, so a test can compare the exact sequence. WatchingPrompts notes
 * whether the timers were running at every box it shows. SetUp creates the list "Customers" with
 * one address before building the panel. TearDown checks that every scripted answer was used, that
 * the timers end up running and that no box appeared while they ran.
 */
#include "ListsFixture.h"
#include "common/core/ListTables.h"
#include "postvane/campaigns/CampaignFixture.h"
#include "postvane/lists/ListPanelCommands.h"

using campaigns::MessageAnswer;
using campaigns::MessageIcon;

namespace {

// The campaign list window as the list panel's commands see it: a list box over the real lists
// database, the timers, and a record of what it was asked to do.
class FakePanel : public lists::ListPanelWindows, public campaigns::CampaignTimers
{
public:
    // The window is constructed with its lists already loaded, like the real one; clearing `calls`
    // afterwards keeps that construction-time "load" out of the sequences the tests compare.
    explicit FakePanel(db::Connection& lists)
        : m_lists(lists)
    {
        LoadLists();
        calls.clear();
    }

    // Pause and resume are recorded as calls as well as state, so a test can check that the pause
    // comes first and the resume comes last.
    void ControlTimers(bool run) override
    {
        timersRunning = run;
        calls << (run ? "resume" : "pause");
    }
    std::optional<QString> selectedList() const override { return selected; }
    // The sort makes selectFirstList pick alphabetically: after "Customers" is deleted from
    // {"Alpha", "Customers"}, "Alpha" is first. A selection whose table has vanished, as after a
    // delete or rename, is dropped here.
    void LoadLists() override
    {
        entries = ListTables(m_lists, ListRule::Offered);
        entries.sort();
        if (selected && !entries.contains(*selected))
            selected.reset();
        calls << "load";
    }
    // Only loaded names can be selected, so a command must reload the lists before it selects one
    // it has just created.
    bool selectList(const QString& name) override
    {
        if (!entries.contains(name))
            return false;
        selected = name;
        return true;
    }
    // With no lists the previous selection, if any, stays as it was.
    void selectFirstList() override
    {
        if (!entries.isEmpty())
            selected = entries.first();
    }
    void showListDetail(const QString& list) override
    {
        calls << "list window";
        shownList = list;
    }
    void newRecordInListDetail() override { calls << "new record"; }
    void showListImport() override { calls << "import"; }
    void showMergeLists() override { calls << "merge"; }
    // Recorded so the copy test can see that the command marked the window busy.
    void setBusy(bool busy) override { calls << (busy ? "busy" : "idle"); }
    // A default-constructed progress is returned and nothing is tracked, so progress calls never
    // show up in `calls`.
    lists::Progress startProgress(const QString&) override { return {}; }
    void endProgress() override {}

    QStringList entries;
    std::optional<QString> selected;
    QString shownList; // the list the list window was opened on
    // Starts true, as the real timers run until a command pauses them; TearDown expects it to be
    // true again at the end.
    bool timersRunning = true;
    QStringList calls;

private:
    db::Connection& m_lists;
};

// Scripted boxes that also note whether the timers ran while each was shown.
class WatchingPrompts : public ScriptedPrompts
{
public:
    // The panel is only read, never changed. In the fixture it is declared before the prompts, so
    // it is destroyed after them and this reference stays valid.
    explicit WatchingPrompts(const FakePanel& panel)
        : m_panel(panel)
    {}
    MessageAnswer
    message(const QString& text, campaigns::MessageButtons buttons, MessageIcon icon, const QString& title) override
    {
        // The timer state is noted before delegating, so the answer still comes from the script in
        // order.
        timersAtPrompt.push_back(m_panel.timersRunning);
        return ScriptedPrompts::message(text, buttons, icon, title);
    }
    std::optional<QString> input(const QString& text, const QString& title, const QString& defaultText) override
    {
        timersAtPrompt.push_back(m_panel.timersRunning);
        return ScriptedPrompts::input(text, title, defaultText);
    }
    std::vector<bool> timersAtPrompt;

private:
    const FakePanel& m_panel;
};

} // namespace

class ListPanelTest : public ListsTest
{
protected:
    void SetUp() override
    {
        ListsTest::SetUp();
        makeList(QStringLiteral("Customers"));
        addAddress(QStringLiteral("Customers"), QStringLiteral("a@x.org"));
        panel = std::make_unique<FakePanel>(lists);
        // The prompts are built after the panel because they keep a reference to it.
        prompts = std::make_unique<WatchingPrompts>(*panel);
    }
    void TearDown() override
    {
        EXPECT_EQ(prompts->pending(), 0) << "answers left over";
        EXPECT_TRUE(panel->timersRunning);
        // This covers every box of every test, so a command that prompts must pause the timers
        // before the box and resume them only afterwards.
        for (const bool running : prompts->timersAtPrompt)
            EXPECT_FALSE(running) << "a box of a pausing command was shown with the timers running";
    }
    lists::ListPanelCommands commands()
    {
        // The context is held by the fixture so that it outlives the returned commands object.
        // Each call replaces it with a new one over the same connections and data path.
        context = std::make_unique<lists::ListPanelContext>(lists::ListPanelContext{master, lists, dataPath});
        // The same fake is passed twice, once as the list windows and once as the timers.
        return lists::ListPanelCommands(*context, *panel, *panel, *prompts);
    }
    const ScriptedPrompts::Asked& lastAsked() const { return prompts->asked.back(); }

    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<WatchingPrompts> prompts;
    std::unique_ptr<lists::ListPanelContext> context;
};

TEST_F(ListPanelTest, eachCommandWithoutASelectionSaysSoAndChangesNothing)
{
    // Each case pairs a command, held as a member-function pointer, with the message it must show
    // when nothing is selected.
    const std::pair<void (lists::ListPanelCommands::*)(), const char*> cases[] = {
        {&lists::ListPanelCommands::editList, "You must select a list to edit"},
        {&lists::ListPanelCommands::deleteList, "You must select a list to delete"},
        {&lists::ListPanelCommands::copyList, "You must select a list to copy"},
        {&lists::ListPanelCommands::renameList, "You must select a list to rename"},
    };
    for (const auto& [command, text] : cases) {
        SCOPED_TRACE(text);
        // One Ok per case, because each command shows exactly one box and then stops.
        prompts->answer(MessageAnswer::Ok);
        auto c = commands();
        (c.*command)();
        EXPECT_EQ(lastAsked().text, QString::fromLatin1(text));
        EXPECT_EQ(lastAsked().icon, MessageIcon::None);
        // Apart from the pause and resume, nothing else may be called: no reload and no list
        // window.
        EXPECT_EQ(panel->calls.takeFirst(), "pause");
        EXPECT_EQ(panel->calls.takeLast(), "resume");
        EXPECT_TRUE(panel->calls.isEmpty()) << panel->calls.join(',').toStdString();
    }
    EXPECT_EQ(panel->entries, QStringList{"Customers"});
}

TEST_F(ListPanelTest, newListCutsALongNameRefusesBadOrTakenNamesAndOpensTheNewList)
{
    // 70 characters, so the command must cut the name to 64.
    const QString longName = QString(70, QLatin1Char('n'));
    const QString cut = longName.left(64);
    // Only an upper-case copy of the cut name exists, so refusing it shows that the taken-name
    // check ignores letter case.
    makeList(cut.toUpper()); // the cut name is taken in other letter case
    // The script runs: "a/b" is typed, the invalid-characters box gets Ok, and the name is asked
    // again with "a/b" offered. Next the long name is typed, and the truncation notice and then
    // the "already exists" error each get Ok. The name is then asked again with the 64-character
    // cut offered, and "Prospects" is accepted. That makes six boxes.
    prompts->type(QStringLiteral("a/b"))
        .answer(MessageAnswer::Ok)
        .type(longName)
        .answer(MessageAnswer::Ok)
        .answer(MessageAnswer::Ok)
        .type(QStringLiteral("Prospects"));
    commands().newList();

    const auto& asked = prompts->asked;
    ASSERT_EQ(asked.size(), 6u);
    EXPECT_EQ(asked[0].title, QStringLiteral("List Name"));
    EXPECT_EQ(asked[0].defaultText, QString());
    EXPECT_EQ(asked[1].title, QStringLiteral("Invalid characters"));
    EXPECT_EQ(asked[1].text, QStringLiteral("You cannot used these characters in a List Name: \\ / : ? * \" | < >"));
    EXPECT_EQ(asked[2].defaultText, QStringLiteral("a/b"));
    EXPECT_EQ(asked[3].text,
              QStringLiteral("List names can only be a maximum of 64 characters in length.  It will be truncated."));
    EXPECT_EQ(asked[4].text, QStringLiteral("That list name already exists"));
    EXPECT_EQ(asked[4].icon, MessageIcon::Error);
    EXPECT_EQ(asked[5].defaultText, cut);

    EXPECT_TRUE(lists.tableExists(QStringLiteral("Prospects")));
    EXPECT_EQ(panel->selected, std::optional<QString>(QStringLiteral("Prospects")));
    EXPECT_EQ(panel->shownList, QStringLiteral("Prospects"));
    // A created list is loaded, selected and opened in the list window on a new record, all
    // between the pause and the resume.
    EXPECT_EQ(panel->calls, (QStringList{"pause", "load", "list window", "new record", "resume"}));
}

TEST_F(ListPanelTest, cancelOrABlankAnswerEndsWithoutAMessage)
{
    panel->selected = QStringLiteral("Customers");
    // newList is cancelled, copyList gets only spaces and renameList is cancelled. Exactly three
    // boxes in all means none of them shows a message afterwards.
    prompts->type(std::nullopt).type(QStringLiteral("   ")).type(std::nullopt);
    commands().newList();
    commands().copyList();
    commands().renameList();
    EXPECT_EQ(prompts->asked.size(), 3u);
    EXPECT_EQ(panel->entries, QStringList{"Customers"});
}

TEST_F(ListPanelTest, copyRefusesTakenNamesThenCopiesAndSelectsTheCopy)
{
    panel->selected = QStringLiteral("Customers");
    // "customers" clashes with "Customers" regardless of case. Unlike rename, the second name box
    // offers no default text.
    prompts->type(QStringLiteral("customers")).answer(MessageAnswer::Ok).type(QStringLiteral("Copy of customers"));
    commands().copyList();
    ASSERT_EQ(prompts->asked.size(), 3u);
    EXPECT_EQ(prompts->asked[0].title, QStringLiteral("List Copy"));
    EXPECT_EQ(prompts->asked[1].text, QStringLiteral("That list name already exists"));
    EXPECT_EQ(prompts->asked[2].defaultText, QString());
    // The copy must hold the same rows as its source.
    EXPECT_EQ(rows(QStringLiteral("Copy of customers")), rows(QStringLiteral("Customers")));
    EXPECT_EQ(panel->selected, std::optional<QString>(QStringLiteral("Copy of customers")));
    EXPECT_TRUE(panel->calls.contains("busy"));
}

TEST_F(ListPanelTest, renameOffersTheOldNameRefusesItAndTakesTheCampaignsAlong)
{
    const qint64 campaign = addCampaign(QStringLiteral("Spring"), QStringLiteral("Customers"));
    panel->selected = QStringLiteral("Customers");
    // Typing the list's own name in other letter case still counts as taken. The name box offers
    // the old name both times.
    prompts->type(QStringLiteral("CUSTOMERS")).answer(MessageAnswer::Ok).type(QStringLiteral("Clients"));
    commands().renameList();
    ASSERT_EQ(prompts->asked.size(), 3u);
    EXPECT_EQ(prompts->asked[0].defaultText, QStringLiteral("Customers"));
    EXPECT_EQ(prompts->asked[2].defaultText, QStringLiteral("Customers"));
    EXPECT_EQ(panel->entries, QStringList{"Clients"});
    EXPECT_EQ(panel->selected, std::optional<QString>(QStringLiteral("Clients")));
    // Campaigns that use the list follow it to its new name.
    EXPECT_EQ(campaignList(campaign), QStringLiteral("Clients"));
}

TEST_F(ListPanelTest, deleteNamesTheCampaignsInItsQuestionAndNoKeepsTheList)
{
    addCampaign(QStringLiteral("Spring"), QStringLiteral("Customers"));
    // "Summer" has no list of its own and uses "Customers" only through its multiple lists, yet
    // the question still names it.
    const qint64 multiple = addCampaign(QStringLiteral("Summer"), QString(), true);
    addMultipleList(multiple, QStringLiteral("Customers"));
    makeList(QStringLiteral("Alpha"));
    // The panel loaded its lists before "Alpha" existed, so it reloads here.
    panel->LoadLists();
    panel->selected = QStringLiteral("Customers");

    prompts->answer(MessageAnswer::No);
    commands().deleteList();
    EXPECT_EQ(lastAsked().title, QStringLiteral("Delete List"));
    EXPECT_EQ(lastAsked().text,
              QStringLiteral("Are you sure you want to delete this list?\n\nIt is used by the campaigns \"Spring\" and "
                             "\"Summer\"."));
    EXPECT_TRUE(lists.tableExists(QStringLiteral("Customers")));

    prompts->answer(MessageAnswer::Yes);
    commands().deleteList();
    EXPECT_FALSE(lists.tableExists(QStringLiteral("Customers")));
    // Deleting the list also removes it from the multiple lists of any campaign.
    EXPECT_TRUE(multipleLists(multiple).isEmpty());
    EXPECT_EQ(panel->selected, std::optional<QString>(QStringLiteral("Alpha")));
}

TEST_F(ListPanelTest, deleteAndRenameRefuseWhileASenderOfTheListRuns)
{
    const qint64 campaign = addCampaign(QStringLiteral("Spring"), QStringLiteral("Customers"));
    // The lock is held for the whole test, so the sender counts as running for both commands.
    const auto lock = runSender(campaign);
    panel->selected = QStringLiteral("Customers");

    prompts->answer(MessageAnswer::Ok);
    commands().deleteList();
    EXPECT_EQ(lastAsked().title, QStringLiteral("List In Use"));
    EXPECT_TRUE(lastAsked().text.contains(QStringLiteral("\"Spring\""))) << lastAsked().text.toStdString();

    // Rename asks for the new name first and reports that the list is in use only afterwards, so
    // one name and one Ok are scripted.
    prompts->type(QStringLiteral("Clients")).answer(MessageAnswer::Ok);
    commands().renameList();
    EXPECT_EQ(lastAsked().title, QStringLiteral("List In Use"));

    EXPECT_TRUE(lists.tableExists(QStringLiteral("Customers")));
    EXPECT_FALSE(lists.tableExists(QStringLiteral("Clients")));
    EXPECT_EQ(campaignList(campaign), QStringLiteral("Customers"));
}

TEST_F(ListPanelTest, editOpensTheListWindowOnTheWholeListAndImportAndMergeDoNotPause)
{
    panel->selected = QStringLiteral("Customers");
    commands().editList();
    EXPECT_EQ(panel->shownList, QStringLiteral("Customers"));
    // Edit opens the window on the selected list without starting a new record.
    EXPECT_EQ(panel->calls, (QStringList{"pause", "list window", "resume"}));

    panel->calls.clear();
    commands().importList();
    commands().mergeLists();
    // Import and merge neither pause nor resume. Only merge reloads the lists afterwards.
    EXPECT_EQ(panel->calls, (QStringList{"import", "merge", "load"}));
}
