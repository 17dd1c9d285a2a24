/*
 * Runs the list panel's commands against the master and lists connections, reaching the user only
 * through UserPrompts and the windows only through ListPanelWindows. A command reads the selected
 * list, asks for a name with askName where it needs one, and checks with listIsFree that no
 * running sender uses the list. It then calls the matching lists operation, reloads the list box
 * and selects the result. BusyWork keeps the busy pointer and progress window up around the long
 * copy, and failures are traced with force and shown through failed.
 */
#include "postvane/lists/ListPanelCommands.h"

#include "common/core/ListName.h"
#include "common/core/Trace.h"
#include "postvane/campaigns/TimerPause.h"
#include "postvane/data/ListServices.h"
#include "postvane/lists/ListNames.h"
#include "postvane/lists/ListOperations.h"

namespace lists {

namespace {

using campaigns::MessageButtons;
using campaigns::MessageIcon;

const QString newNamePrompt = QStringLiteral("Enter the new list name");

// Non-forced trace lines for the steps of newList.
void trace(const char* text)
{
    TraceLog(QString::fromLatin1(text), false);
}

// askName takes an answer of only blanks as a cancel.
bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The pointer and the progress window for one piece of long work, put back on every way out.
class BusyWork
{
public:
    // Sets the busy pointer before opening the progress window; the destructor undoes the two in
    // reverse order.
    BusyWork(ListPanelWindows& windows, const QString& text)
        : m_windows(windows)
    {
        m_windows.setBusy(true);
        m_progress = m_windows.startProgress(text);
    }
    ~BusyWork()
    {
        m_windows.endProgress();
        m_windows.setBusy(false);
    }
    // Not copyable, since a copy would end the progress and clear the busy pointer a second time.
    BusyWork(const BusyWork&) = delete;
    BusyWork& operator=(const BusyWork&) = delete;
    const Progress& progress() const { return m_progress; }

private:
    ListPanelWindows& m_windows;
    Progress m_progress;
};

} // namespace

ListPanelCommands::ListPanelCommands(ListPanelContext& context,
                                     ListPanelWindows& windows,
                                     campaigns::CampaignTimers& timers,
                                     campaigns::UserPrompts& prompts)
    : m_context(context)
    , m_windows(windows)
    , m_timers(timers)
    , m_prompts(prompts)
{}

void ListPanelCommands::noSelection(const char* text)
{
    m_prompts.message(QString::fromLatin1(text), MessageButtons::Ok, MessageIcon::None, QString());
}

// Traces the error with force and shows it after the text in parentheses, e.g. "The list could not
// be renamed.  (disk I/O error)".
void ListPanelCommands::failed(const QString& what, const QString& error)
{
    TraceLog(error, true);
    m_prompts.message(what + QStringLiteral("  (") + error + QLatin1Char(')'),
                      MessageButtons::Ok,
                      MessageIcon::Error,
                      QStringLiteral("Error"));
}

std::optional<QString> ListPanelCommands::askName(const QString& title, const std::optional<QString>& fixedDefault)
{
    // copyList passes an empty fixed default, so its box is empty at every asking. renameList
    // passes the old name, which comes back each time. newList passes none, so each asking shows
    // the previous answer.
    QString shown = fixedDefault.value_or(QString());
    for (;;) {
        const std::optional<QString> answer = m_prompts.input(newNamePrompt, title, shown);
        // Cancel and an all-blank answer both end the asking.
        if (!answer || isBlank(*answer))
            return std::nullopt;
        QString name = *answer;
        if (!fixedDefault)
            shown = name;
        // What lies beyond the longest name is cut off below, so only the rest must pass.
        if (const std::optional<ListNameProblem> problem = CheckListName(name.left(maxListNameLength))) {
            m_prompts.message(problem->text, MessageButtons::Ok, MessageIcon::Error, problem->title);
            continue;
        }
        // A name that passes the check but is too long brings the notice and is cut to
        // maxListNameLength. It is then checked for being taken without asking again.
        if (name.size() > maxListNameLength) {
            m_prompts.message(tooLongText(), MessageButtons::Ok, MessageIcon::None, QString());
            name.truncate(maxListNameLength);
            if (!fixedDefault)
                shown = name;
        }
        QString error;
        // Names are compared without letter case, so a name that differs from an existing table
        // only in case is refused.
        const std::optional<bool> taken = listNameTaken(m_context.lists, name, &error);
        // A database that cannot be read ends the asking instead of looping.
        if (!taken) {
            failed(QStringLiteral("The lists cannot be read."), error);
            return std::nullopt;
        }
        if (*taken) {
            m_prompts.message(QStringLiteral("That list name already exists"),
                              MessageButtons::Ok,
                              MessageIcon::Error,
                              QStringLiteral("Error"));
            continue;
        }
        return name;
    }
}

bool ListPanelCommands::listIsFree(const QString& list, const QString& doing)
{
    QString error;
    const auto running = runningCampaignsUsingList(m_context.master, m_context.dataPath, list, &error);
    // A read error is shown and counts as not free, so the command stops.
    if (!running) {
        failed(QStringLiteral("The campaigns cannot be read."), error);
        return false;
    }
    if (running->empty())
        return true;
    m_prompts.message(
        listInUseText(list, doing, *running), MessageButtons::Ok, MessageIcon::Error, QStringLiteral("List In Use"));
    return false;
}

void ListPanelCommands::newList()
{
    // The timers stay paused until the function returns, on each way out.
    const campaigns::TimerPause pause(m_timers);
    const std::optional<QString> name = askName(QStringLiteral("List Name"), std::nullopt);
    if (!name)
        return;

    trace("Create new list");
    QString createError;
    data::Feedback feedback;
    // Forced trace lines carry the errors of CreateNewList; the last one is kept to show the user.
    feedback.trace = [&createError](const QString& text, bool force) {
        TraceLog(text, force);
        if (force)
            createError = text;
    };
    const bool created = data::CreateNewList(m_context.lists, *name, feedback);
    trace("Back from Create new list");
    trace("loadlists");
    // The list box is reloaded even after a failed creation, so it shows whatever the database now
    // holds.
    m_windows.LoadLists();
    trace("back from loadlists");
    const bool found = m_windows.selectList(*name);
    trace("after finding index");
    // A list that was created but cannot be found in the reloaded box is treated as a failure too.
    if (!created || !found) {
        // The reason is in the trace already; the user is told too.
        m_prompts.message(createError.isEmpty() ? QStringLiteral("The list could not be created.") : createError,
                          MessageButtons::Ok,
                          MessageIcon::Error,
                          QStringLiteral("Error"));
        return;
    }
    trace("frmListDetail.show");
    m_windows.showListDetail(*name);
    trace("back from frmListDetail.show");
    // The detail window must be open on the new list before its grid can move to a new record.
    m_windows.newRecordInListDetail();
}

void ListPanelCommands::copyList()
{
    const campaigns::TimerPause pause(m_timers);
    const std::optional<QString> selected = m_windows.selectedList();
    if (!selected) {
        noSelection("You must select a list to copy");
        return;
    }
    const std::optional<QString> name = askName(QStringLiteral("List Copy"), QString());
    if (!name)
        return;
    QString error;
    bool copied = false;
    {
        // The inner block closes the progress window and restores the pointer before any message
        // box or reload.
        const BusyWork work(m_windows, QStringLiteral("Copying the list \"%1\"...").arg(*selected));
        copied = lists::copyList(m_context.lists, *selected, *name, work.progress(), &error);
    }
    if (!copied) {
        failed(QStringLiteral("The list could not be copied; nothing was changed."), error);
        return;
    }
    m_windows.LoadLists();
    m_windows.selectList(*name);
}

void ListPanelCommands::renameList()
{
    const campaigns::TimerPause pause(m_timers);
    const std::optional<QString> selected = m_windows.selectedList();
    if (!selected) {
        noSelection("You must select a list to rename");
        return;
    }
    const std::optional<QString> name = askName(QStringLiteral("List Name"), *selected);
    // The running-sender check comes after the name is given, so a refusal drops the typed name.
    if (!name || !listIsFree(*selected, QStringLiteral("renamed")))
        return;
    QString error;
    if (!lists::renameList(m_context.lists, m_context.master, *selected, *name, &error)) {
        failed(QStringLiteral("The list could not be renamed."), error);
        // Reloaded on failure too, since a failed rename-back leaves the table with its new name.
        m_windows.LoadLists();
        return;
    }
    m_windows.LoadLists();
    m_windows.selectList(*name);
}

void ListPanelCommands::deleteList()
{
    const campaigns::TimerPause pause(m_timers);
    const std::optional<QString> selected = m_windows.selectedList();
    if (!selected) {
        noSelection("You must select a list to delete");
        return;
    }
    // Only running senders block the delete; campaigns that merely name the list are shown in the
    // question below.
    if (!listIsFree(*selected, QStringLiteral("deleted")))
        return;
    QString error;
    const auto users = campaignsUsingList(m_context.master, *selected, &error);
    if (!users) {
        failed(QStringLiteral("The campaigns cannot be read."), error);
        return;
    }
    QString question = QStringLiteral("Are you sure you want to delete this list?");
    // The plural s is added when more than one campaign uses the list.
    if (!users->empty())
        question += QStringLiteral("\n\nIt is used by the campaign%1 %2.")
                        .arg(users->size() > 1 ? QStringLiteral("s") : QString(), campaignNames(*users));
    // No is the default answer; any answer but Yes leaves the list as it is.
    if (m_prompts.message(question, MessageButtons::YesNoDefaultNo, MessageIcon::None, QStringLiteral("Delete List")) !=
        campaigns::MessageAnswer::Yes)
        return;
    const bool deleted = lists::deleteList(m_context.lists, m_context.master, *selected, &error);
    if (!deleted)
        failed(QStringLiteral("The list could not be deleted completely."), error);
    // Reloads and selects the first entry whether or not the delete finished, since the table may
    // be gone even when the master rows were not changed.
    m_windows.LoadLists();
    m_windows.selectFirstList();
}

void ListPanelCommands::editList()
{
    const campaigns::TimerPause pause(m_timers);
    const std::optional<QString> selected = m_windows.selectedList();
    if (!selected) {
        noSelection("You must select a list to edit");
        return;
    }
    m_windows.showListDetail(*selected);
}

void ListPanelCommands::importList()
{
    // Opens the modeless import window without pausing the timers.
    m_windows.showListImport();
}

void ListPanelCommands::mergeLists()
{
    // The merge window is modal, so the reload runs after it has closed and shows the lists it
    // changed.
    m_windows.showMergeLists();
    m_windows.LoadLists();
}

} // namespace lists
