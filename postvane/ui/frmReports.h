#pragma once

#include <QWidget>

class AppState;

// The reports window, minimal for now: a maximised child with the caption and the members
// other windows set; the reports and log files come with the window's own build.
class frmReports : public QWidget
{
    Q_OBJECT

public:
    explicit frmReports(AppState& state, const QString& campaignName, QWidget* parent = nullptr);

    QString sRender;
    QString f_sListName;

private:
    AppState& m_state;
};
