#pragma once

#include <QWidget>

#include <memory>

class AppState;
class CustomButton;

namespace report {
class Report;
class ReportView;
} // namespace report

// The report preview: a rendered report or a log file, page by page, with its zoom. It is handed
// what it shows, and its export writes that. It closes itself when another child window of the
// main window becomes active, so one exists at a time.
class frmReportPreview : public QWidget
{
    Q_OBJECT

public:
    explicit frmReportPreview(AppState& state, QWidget* parent = nullptr);

    // Shows the report `render` ("SummaryReport", ...); nullptr shows a new, empty document.
    void showReport(const QString& render, std::shared_ptr<report::Report> report);
    // Shows the log file at `path`; `render` is "LogFile", "SuccessLog" or "FailedLog".
    void showLog(const QString& render, const QString& path);
    // Replaces the document with the text file's lines, one paragraph a line.
    void PrintFile(const QString& sFileName);

    // What is shown, as named by showReport() or showLog().
    QString render() const { return m_render; }
    // The report shown, which the export writes; nullptr while none is.
    std::shared_ptr<report::Report> report() const { return m_report; }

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
    QString m_render;
    std::shared_ptr<report::Report> m_report;
    QString m_logPath; // empty unless a log file is shown
    bool m_watching = false;
};
