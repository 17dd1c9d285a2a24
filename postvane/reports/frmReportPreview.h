#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class CustomButton;
class QMdiSubWindow;
class frmReports;

namespace report {
class ReportView;
}

// The report preview: a rendered report or a log file, page by page, with its zoom. It closes
// itself when another child window of the main window becomes active, so one exists at a time.
class frmReportPreview : public QWidget
{
    Q_OBJECT

public:
    frmReportPreview(AppState& state, frmReports* reports, QWidget* parent = nullptr);

    // Replaces the document with the text file's lines, one paragraph a line.
    void PrintFile(const QString& sFileName);

    struct Controls
    {
        report::ReportView* VSPrinter1 = nullptr;
        CustomButton* cmdExport = nullptr;
        CustomButton* cmdClose = nullptr;
    } ui;

public slots:
    void exportReport();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void watchActivation();

    AppState& m_state;
    QPointer<frmReports> m_reports;
    bool m_watching = false;
};
