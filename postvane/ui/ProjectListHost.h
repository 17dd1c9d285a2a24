#pragma once

#include <QIcon>
#include <QString>

class frmListDetail;

// What the campaign list window asks of the main window: the windows it opens there.
class ProjectListHost
{
public:
    virtual ~ProjectListHost() = default;
    // The icon the child windows show.
    virtual QIcon programIcon() const = 0;
    virtual void showCampaignEditor() = 0;
    virtual void showReports(const QString& campaignName) = 0;
    virtual void showConfiguration() = 0;
    // The list window on a list limited by a filter (empty for the whole list).
    virtual frmListDetail* openListDetail(const QString& list, const QString& filter) = 0;
    virtual void newRecordInListDetail() = 0;
    virtual void showListImport() = 0;
};
