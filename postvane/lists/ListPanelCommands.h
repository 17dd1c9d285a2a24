#pragma once

#include "postvane/campaigns/CampaignUi.h"
#include "postvane/lists/Progress.h"

#include <QString>

#include <optional>

namespace db {
class Connection;
}

// New, Copy, Rename, Delete, Edit, Import and Merge Lists of the campaign list window's list
// panel, without the window: the window hands in the selected list name and does what the
// commands ask of it through ListPanelWindows. The first five pause the window's timers for
// their whole run and resume them on every way out.
namespace lists {

// What the list panel's commands need of the windows.
class ListPanelWindows
{
public:
    virtual ~ListPanelWindows() = default;
    // The selected entry of the list box; nullopt when none is selected.
    virtual std::optional<QString> selectedList() const = 0;
    // frmProjectList.LoadLists: refills the list box, keeping the selected name.
    virtual void LoadLists() = 0;
    // Selects the first entry equal to the name (exactly); false when there is none.
    virtual bool selectList(const QString& name) = 0;
    // Selects the first entry, when there is one.
    virtual void selectFirstList() = 0;
    // The list window on the whole of a list (opened anew when open), brought to the front.
    virtual void showListDetail(const QString& list) = 0;
    // frmListDetail.cmdNew_Click: the open list window's grid on a new record.
    virtual void newRecordInListDetail() = 0;
    // The list import window, modeless.
    virtual void showListImport() = 0;
    // frmMergeLists, modal; returns when it has closed.
    virtual void showMergeLists() = 0;
    // The hourglass pointer.
    virtual void setBusy(bool busy) = 0;
    // Progress of long work with a way to stop it; closed by endProgress().
    virtual Progress startProgress(const QString& text) = 0;
    virtual void endProgress() = 0;
};

// What the commands work on.
struct ListPanelContext
{
    db::Connection& master; // velmoran.sto
    db::Connection& lists; // velmoranlists.sto
    QString dataPath; // where running senders hold their locks
};

class ListPanelCommands
{
public:
    ListPanelCommands(ListPanelContext& context,
                      ListPanelWindows& windows,
                      campaigns::CampaignTimers& timers,
                      campaigns::UserPrompts& prompts);

    void newList();
    void copyList();
    void renameList();
    void deleteList();
    void editList();
    void importList();
    void mergeLists();

private:
    // Asks until the answer is a free name by the list-name rule; nullopt when cancelled (or the
    // database cannot be read, which is said). The box shows `fixedDefault` at every asking, or,
    // without one, the previous answer (as cut to the longest name).
    std::optional<QString> askName(const QString& title, const std::optional<QString>& fixedDefault);
    // Refuses (with a message) while a sender of a campaign using the list runs; true when free.
    bool listIsFree(const QString& list, const QString& doing);
    void noSelection(const char* text);
    void failed(const QString& what, const QString& error);

    ListPanelContext& m_context;
    ListPanelWindows& m_windows;
    campaigns::CampaignTimers& m_timers;
    campaigns::UserPrompts& m_prompts;
};

} // namespace lists
