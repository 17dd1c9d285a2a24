/*
 * Shows either a rendered report or a text log file in one ReportView, with Export and Close
 * buttons and matching Alt+E and Alt+C shortcuts. showReport() and showLog() each set the render
 * name and clear the other kind's state, and a non-empty m_logPath is what marks a log.
 * exportReport() checks for a log first, then for a report, and only then opens frmReportExport
 * modally with the render name and report. The first time the preview is shown inside a
 * QMdiSubWindow, it hooks the MDI area so that activating any other child window closes it.
 */
#include "postvane/reports/frmReportPreview.h"

#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "platform/report/Report.h"
#include "platform/report/ReportView.h"
#include "platform/report/TextFileDocument.h"
#include "postvane/AppState.h"
#include "postvane/reports/frmReportExport.h"

#include <QDir>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShortcut>
#include <QVBoxLayout>

frmReportPreview::frmReportPreview(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("frmReportPreview"));
    setWindowTitle(QStringLiteral("Report Preview"));
    ui.VSPrinter1 = new report::ReportView(this);
    ui.VSPrinter1->setObjectName(QStringLiteral("VSPrinter1"));
    ui.cmdExport = new CustomButton(QStringLiteral("&Export"), this, QSize(80, 30));
    ui.cmdExport->setObjectName(QStringLiteral("cmdExport"));
    ui.cmdExport->setBackColor(QColor(CustomButton::defaultBackground));
    ui.cmdExport->setToolTip(tr("Export the report to a file"));
    ui.cmdClose = new CustomButton(QStringLiteral("&Close"), this, QSize(80, 30));
    ui.cmdClose->setObjectName(QStringLiteral("cmdClose"));
    ui.cmdClose->setBackColor(QColor(CustomButton::defaultBackground));
    ui.cmdClose->setToolTip(tr("Close the preview"));

    auto* buttons = ButtonRow({ui.cmdExport, ui.cmdClose});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.VSPrinter1, 1);
    layout->addLayout(buttons);

    connect(ui.cmdExport, &CustomButton::Click, this, &frmReportPreview::exportReport);
    connect(ui.cmdClose, &CustomButton::Click, this, &QWidget::close);
    auto* closeKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this);
    // WidgetWithChildrenShortcut makes the key fire only while the focus is in this window or its
    // children, so it does not clash with the Alt+C of the reports window.
    closeKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    auto* exportKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_E), this);
    exportKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(exportKey, &QShortcut::activated, this, &frmReportPreview::exportReport);
    ui.VSPrinter1->setZoom(100);
}

void frmReportPreview::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // This is done on show rather than in the constructor because the preview is created without a
    // parent and only later placed in a subwindow, so parentWidget() is the subwindow only by now.
    watchActivation();
}

void frmReportPreview::watchActivation()
{
    auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
    // m_watching keeps this to one connection even though showEvent runs on every show. A preview
    // outside an MDI area is not watched, and the flag stays false so a later show can still try.
    if (m_watching || !sub || !sub->mdiArea())
        return;
    m_watching = true;
    // Another child window becoming active closes the preview; dialogs over it do not (they
    // activate no child window).
    connect(sub->mdiArea(), &QMdiArea::subWindowActivated, this, [this, sub](QMdiSubWindow* active) {
        // A null activation, when no child window is active, is ignored, as is the preview's own
        // subwindow becoming active again.
        if (active && active != sub)
            close();
    });
}

void frmReportPreview::showReport(const QString& render, std::shared_ptr<report::Report> report)
{
    m_render = render;
    m_report = std::move(report);
    // Clearing the log path switches export back to report mode. With a null report,
    // exportReport() refuses until a real report is passed in.
    m_logPath.clear();
    ui.VSPrinter1->setDocument(m_report);
}

void frmReportPreview::showLog(const QString& render, const QString& path)
{
    m_render = render;
    // A log holds no report, so export cannot fall through to the report branch.
    m_report.reset();
    m_logPath = path;
    PrintFile(path);
}

void frmReportPreview::PrintFile(const QString& sFileName)
{
    QString error;
    // open() returns null on failure and fills `error`.
    std::shared_ptr<report::TextFileDocument> document = report::TextFileDocument::open(sFileName, &error);
    // The view is handed the result even when it is null, so a failed open does not leave the
    // previous document on screen.
    ui.VSPrinter1->setDocument(document);
    if (!document) {
        TraceLog(error, true);
        Prompt::message(this, error, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
    }
}

void frmReportPreview::exportReport()
{
    // The log check comes first: a log is already a file, so the message gives its path in native
    // separators instead of exporting.
    if (!m_logPath.isEmpty()) {
        Prompt::message(this,
                        QStringLiteral("This is a log file and already exists at:\r\n\r\n") +
                            QDir::toNativeSeparators(m_logPath));
        return;
    }
    if (!m_report) {
        Prompt::message(this,
                        QStringLiteral("There is no report to export: the preview shows none.  Preview a report "
                                       "first."),
                        QMessageBox::Ok,
                        QMessageBox::Information,
                        QStringLiteral("Report Export"));
        return;
    }
    // The dialog is on the stack and exec() blocks, so it is destroyed as soon as the user closes
    // it.
    frmReportExport dialog(m_state, m_render, m_report, this);
    dialog.exec();
}
