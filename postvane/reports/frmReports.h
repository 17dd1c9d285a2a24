#pragma once

#include "common/widgets/WaitCursor.h"
#include "postvane/reports/LogFiles.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AppState;
class CustomButton;
class QFrame;
class QLabel;
class QListWidget;
class QProgressDialog;
class frmReportPreview;

namespace report {
struct ReportDefinition;
}

namespace reports {
class ReportLoad;
struct ReportEntry;
struct ReportSource;
} // namespace reports

// The reports window of one campaign: its four reports and the log files sender wrote for its
// runs. A report is rendered into the preview window, a log file printed into it.
class frmReports : public QWidget
{
    Q_OBJECT

public:
    explicit frmReports(AppState& state, const QString& campaignName, QWidget* parent = nullptr);
    ~frmReports() override;

    struct Controls
    {
        QLabel* Image1 = nullptr;
        QFrame* Shape1 = nullptr;
        QListWidget* lbReports = nullptr;
        CustomButton* cmdPreview = nullptr;
        QListWidget* lbSuccessLogs = nullptr;
        CustomButton* cmdPreviewSuccessLog = nullptr;
        QListWidget* lbLogFiles = nullptr;
        CustomButton* cmdPreviewLogs = nullptr;
        QListWidget* lbFailedLogs = nullptr;
        CustomButton* cmdPreviewFailedLog = nullptr;
        CustomButton* cmdClose = nullptr;
    } ui;

    // Caption and log lists for the campaign now chosen (every showing by the Reports command).
    void refresh(const QString& campaignName);
    // The file name of the entry selected in the log list of that kind; empty when none.
    QString selectedLogFile(reports::LogKind kind) const;
    // The preview window, while one is open.
    frmReportPreview* preview() const;
    // True while a report is being prepared: previewReport() has returned, the preview is empty
    // and the rows are still being gathered.
    bool isBusy() const { return m_busy; }

public slots:
    // Starts preparing the selected report and returns; the preview shows it when it is ready.
    void previewReport();
    void previewLog(reports::LogKind kind);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    frmReportPreview* showPreview();
    // The list a preview is opened from: it takes the focus, on its chosen entry, when the
    // preview closes.
    void comeBackTo(QListWidget* list);
    QListWidget* logList(reports::LogKind kind) const;
    // The list the report covers, or nullopt when it is abandoned (chooser closed, no list).
    std::optional<QString> chooseList();
    void startLoad(const reports::ReportEntry& entry,
                   report::ReportDefinition definition,
                   const reports::ReportSource& source,
                   QPointer<frmReportPreview> preview);
    void loadEnded(reports::ReportLoad* load);

    AppState& m_state;
    QPointer<frmReportPreview> m_preview;
    WaitCursor m_wait;
    std::unique_ptr<QProgressDialog> m_progress; // while a report is being prepared
    bool m_busy = false;
};
