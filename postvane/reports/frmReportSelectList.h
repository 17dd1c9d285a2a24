#pragma once

#include <QDialog>
#include <QPointer>

class AppState;
class CustomButton;
class QComboBox;
class frmReports;

// The list chooser for a campaign with several lists: leaves the chosen list, or empty text, in
// the reports window's f_sListName.
class frmReportSelectList : public QDialog
{
    Q_OBJECT

public:
    frmReportSelectList(AppState& state, frmReports* reports, QWidget* parent = nullptr);

    struct Controls
    {
        QComboBox* clbList = nullptr;
        CustomButton* cmdSelect = nullptr;
        CustomButton* cmdCancel = nullptr;
    } ui;

public slots:
    void selectList();
    void reject() override;

private:
    QPointer<frmReports> m_reports;
};
