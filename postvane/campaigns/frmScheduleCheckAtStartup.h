#pragma once

#include "platform/db/Connection.h"
#include "postvane/campaigns/CampaignContext.h"
#include "postvane/campaigns/MissedSchedules.h"

#include <QDialog>

class CustomButton;
class QListWidget;

// The start-up dialog of the schedules missed while the program was closed. A ticked campaign
// stays due for the scheduler; Continue moves the others on or unschedules them. Closing the
// dialog another way changes nothing.
class frmScheduleCheckAtStartup : public QDialog
{
    Q_OBJECT

public:
    frmScheduleCheckAtStartup(db::Connection& master,
                              campaigns::DateOrder order,
                              campaigns::Clock now,
                              const std::vector<campaigns::MissedCampaign>& missed,
                              QWidget* parent = nullptr);

    struct Controls
    {
        QListWidget* lbList = nullptr;
        CustomButton* cmdContinue = nullptr;
    };
    Controls ui;

    QListWidget* lbList() const { return ui.lbList; }
    CustomButton* cmdContinue() const { return ui.cmdContinue; }

private:
    void continueClicked();

    db::Connection& m_master;
    campaigns::DateOrder m_order;
    campaigns::Clock m_now;
};

// What CheckScheduleAtStartup shows: the dialog above, modal over the main window.
class ScheduleCheckAtStartupDialog final : public campaigns::MissedScheduleDialog
{
public:
    ScheduleCheckAtStartupDialog(const campaigns::CampaignContext& context, QWidget* parent)
        : m_context(context)
        , m_parent(parent)
    {}
    void exec(const std::vector<campaigns::MissedCampaign>& missed) override;

private:
    campaigns::CampaignContext m_context;
    QWidget* m_parent;
};
