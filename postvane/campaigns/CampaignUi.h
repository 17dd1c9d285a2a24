#pragma once

#include <QString>

#include <optional>

// What the campaign logic needs of the windows: message and input boxes, the windows its commands
// open, the two timers and the pointer. The campaign list window implements these (forwarding the
// boxes to Prompt); tests implement them with scripted answers.
namespace campaigns {

enum class MessageIcon
{
    None,
    Information,
    Warning,
    Error,
};

enum class MessageButtons
{
    Ok,
    YesNo,
    YesNoDefaultNo, // Yes destroys the user's data: Return answers No
    YesNoCancel,
};

enum class MessageAnswer
{
    Ok,
    Yes,
    No,
    Cancel,
};

class UserPrompts
{
public:
    virtual ~UserPrompts() = default;
    // A message box; an empty title means the program's own title.
    virtual MessageAnswer
    message(const QString& text, MessageButtons buttons, MessageIcon icon, const QString& title) = 0;
    // An input box; nullopt when cancelled.
    virtual std::optional<QString> input(const QString& text, const QString& title, const QString& defaultText) = 0;
};

// The scheduler and response-check timers of the campaign list window, paused and resumed together.
class CampaignTimers
{
public:
    virtual ~CampaignTimers() = default;
    // True resumes both, false pauses both; nothing is counted.
    virtual void ControlTimers(bool run) = 0;
};

// The windows that campaign commands open, and the process-wide current campaign they read.
class CampaignWindows : public CampaignTimers
{
public:
    // CurrentCampaignID, read by the campaign editor and the reports window when they load.
    virtual void setCurrentCampaignId(qint64 campaignId) = 0;
    // frmProjectDetail, modeless, on CurrentCampaignID (brought to the front when open).
    virtual void showCampaignEditor() = 0;
    // frmReports, modeless, on CurrentCampaignID.
    virtual void showReports() = 0;
    // frmSchedule, modal, on CurrentCampaignID; returns when it has closed.
    virtual void showSchedule() = 0;
    // frmConfiguration, modeless, brought to the front.
    virtual void showConfiguration() = 0;
    // The hourglass pointer while a command writes and reloads.
    virtual void setBusy(bool busy) = 0;

    // How the campaign grid finds its row again after LoadProjectList.
    enum class Reselect
    {
        None, // reload only
        Select, // make the campaign's row current and mark it selected
        MakeCurrent, // make the campaign's row current without marking it
    };
    // LoadProjectList, then the reselection: the first row whose CampaignID is `campaignId`;
    // no row is selected when none matches.
    virtual void reloadCampaigns(Reselect how, qint64 campaignId) = 0;
};

} // namespace campaigns
