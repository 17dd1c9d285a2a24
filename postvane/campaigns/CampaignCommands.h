#pragma once

#include "postvane/campaigns/CampaignContext.h"
#include "postvane/campaigns/CampaignUi.h"

#include <QString>

#include <optional>

// New, Copy, Delete, Rename, Edit, Reports and Schedule of the campaign list window, without the window:
// the window passes the CampaignID of the first selected grid row (nullopt when none is
// selected); the commands ask through UserPrompts and reload, reselect and open windows through
// CampaignWindows. Each command pauses both timers for its whole run and resumes them on every
// way out.
namespace campaigns {

// The content file of a campaign: <data folder>/content/<ID>.html.
QString contentFilePath(const QString& dataPath, qint64 campaignId);
// "Velmoran Sender <ID>": the title a running sender of the campaign holds.
QString senderWindowTitle(qint64 campaignId);

class CampaignCommands
{
public:
    CampaignCommands(CampaignContext& context, CampaignWindows& windows, UserPrompts& prompts);

    // Asks for a name, stores a new campaign with the default template as its content file and
    // opens it in the campaign editor.
    void newCampaign();
    // Asks for a free name and copies the row (counters reset to 0), its filter and list rows and
    // its content file.
    void copyCampaign(std::optional<qint64> selected);
    // After confirmation deletes the row, its filter rows and its content file.
    void deleteCampaign(std::optional<qint64> selected);
    // Asks for a free name and stores it.
    void renameCampaign(std::optional<qint64> selected);
    // Opens the campaign editor unless a sender of the campaign runs.
    void editCampaign(std::optional<qint64> selected);
    // Opens the reports window.
    void showReports(std::optional<qint64> selected);
    // Shows the schedule dialog, then reloads the grid with the campaign selected again.
    void scheduleCampaign(std::optional<qint64> selected);

private:
    // True when another campaign than `except` has the name (letter case ignored); nullopt on a
    // database error.
    std::optional<bool> nameTaken(const QString& name, qint64 except, QString* error) const;
    void noSelection(const char* text);
    // A step that failed: traced, and shown with its reason.
    void failed(const QString& what, const QString& error);

    CampaignContext& m_context;
    CampaignWindows& m_windows;
    UserPrompts& m_prompts;
};

// Storage steps of the commands, usable without any dialog.
// Inserts a new campaign row as New does and returns its ID.
std::optional<qint64> insertNewCampaign(db::Connection& master, const QString& name, QString* error = nullptr);
// Copies the campaign row under a new name (counters 0, UID and LastRunOn empty) with its filter
// and multiple-list rows, in one transaction; returns the new ID.
std::optional<qint64>
copyCampaignRow(db::Connection& master, qint64 sourceId, const QString& newName, QString* error = nullptr);

} // namespace campaigns
