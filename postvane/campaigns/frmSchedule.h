#pragma once

#include "platform/db/Connection.h"
#include "postvane/campaigns/CampaignContext.h"

#include <QDialog>

class CustomButton;
class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The schedule dialog of one campaign: start time, start day and repeat rule. Modal; OK stores the
// schedule in the campaign's row (an empty time unschedules it), Cancel stores nothing. The logic
// is ScheduleFields's; questions go through Prompt.
class frmSchedule : public QDialog
{
    Q_OBJECT

public:
    frmSchedule(db::Connection& master,
                qint64 campaignId,
                campaigns::DateOrder order,
                campaigns::Clock now,
                QWidget* parent = nullptr);

    struct Controls
    {
        QLineEdit* txtStartTime = nullptr;
        QCalendarWidget* MonthView1 = nullptr;
        QCheckBox* cbRunOneTimeOnly = nullptr;
        QLabel* lblRepeatLabel = nullptr;
        QLineEdit* txtRepeatEvery = nullptr;
        QComboBox* clbRepeatInterval = nullptr;
        CustomButton* cmdOK = nullptr;
        CustomButton* cmdCancel = nullptr;
    };
    const Controls& controls() const { return ui; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void loadSchedule();
    void applyOneTime(bool ticked);
    void normaliseTimeBox();
    void saveSchedule();
    void showLoadError();

    Controls ui;
    db::Connection& m_master;
    qint64 m_campaignId;
    campaigns::DateOrder m_order;
    campaigns::Clock m_now;
    QString m_loadError; // why the schedule could not be read; OK refuses while it is set
};
