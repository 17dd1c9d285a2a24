/*
 * The reports window of a campaign: one list of reports and three lists of log files, each with a
 * button that opens it in a single shared preview window. A report preview runs in steps.
 * previewReport() checks the selection and the busy flag, loads the definition, opens or reuses
 * the preview with an empty document, and asks chooseList() for the list. It then builds the data
 * source, and startLoad() starts a ReportLoad whose loaded or failed signal ends in loadEnded().
 * While m_busy is set, further report previews only beep and the window refuses to close. Log
 * previews are shown at once through showLog(). m_preview tracks the one preview window, and
 * showPreview() creates or re-activates it.
 */
#include "postvane/reports/frmReports.h"

#include "common/core/LocaleText.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Prompt.h"
#include "platform/report/Report.h"
#include "platform/report/ReportView.h"
#include "postvane/AppState.h"
#include "postvane/reports/ReportLoad.h"
#include "postvane/reports/ReportSources.h"
#include "postvane/reports/frmReportPreview.h"
#include "postvane/reports/frmReportSelectList.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressDialog>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

constexpr QRgb bannerColour = qRgb(0xA8, 0x20, 0x00); // &H000020A8&

// All five command buttons share this style: 80×30, the default background, and a tooltip.
CustomButton* commandButton(const char* name, const QString& caption, const QString& tip, QWidget* parent)
{
    auto* button = new CustomButton(caption, parent, QSize(80, 30));
    button->setObjectName(QString::fromLatin1(name));
    button->setBackColor(QColor(CustomButton::defaultBackground));
    button->setToolTip(tip);
    return button;
}

QListWidget* listBox(const char* name, QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    return list;
}

// This walks up the parents (the subwindow, then the area's viewport, then the area) and returns
// the first QMdiArea. It returns null when the window is not inside one, and showPreview() then
// opens the preview as a top-level window.
QMdiArea* mdiAreaOf(QWidget* window)
{
    for (QWidget* w = window->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QMdiArea*>(w))
            return area;
    }
    return nullptr;
}

} // namespace

frmReports::frmReports(AppState& state, const QString& campaignName, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("frmReports"));

    ui.Shape1 = new QFrame(this);
    ui.Shape1->setObjectName(QStringLiteral("Shape1"));
    ui.Shape1->setAutoFillBackground(true);
    QPalette band = ui.Shape1->palette();
    band.setColor(QPalette::Window, QColor(bannerColour));
    ui.Shape1->setPalette(band);
    ui.Shape1->setFixedHeight(48);
    ui.Image1 = new QLabel(QStringLiteral("Reports"), ui.Shape1);
    ui.Image1->setObjectName(QStringLiteral("Image1"));
    QFont bannerFont = ui.Image1->font();
    bannerFont.setPointSize(16);
    bannerFont.setBold(true);
    ui.Image1->setFont(bannerFont);
    ui.Image1->setStyleSheet(QStringLiteral("color: white;"));
    auto* bannerLayout = new QHBoxLayout(ui.Shape1);
    bannerLayout->addWidget(ui.Image1);
    bannerLayout->addStretch();

    ui.lbReports = listBox("lbReports", this);
    ui.lbSuccessLogs = listBox("lbSuccessLogs", this);
    ui.lbLogFiles = listBox("lbLogFiles", this);
    ui.lbFailedLogs = listBox("lbFailedLogs", this);
    ui.cmdPreview = commandButton("cmdPreview", QStringLiteral("&Preview"), tr("Preview the selected report"), this);
    ui.cmdPreviewSuccessLog =
        commandButton("cmdPreviewSuccessLog", QStringLiteral("View"), tr("View the selected success log"), this);
    ui.cmdPreviewLogs =
        commandButton("cmdPreviewLogs", QStringLiteral("View"), tr("View the selected campaign log"), this);
    ui.cmdPreviewFailedLog =
        commandButton("cmdPreviewFailedLog", QStringLiteral("View"), tr("View the selected failed log"), this);
    ui.cmdClose = commandButton("cmdClose", QStringLiteral("&Close"), tr("Close the reports window"), this);

    // Each quadrant puts its label above the list in column 0 and its button at the top of column
    // 1.
    const auto quadrant = [this](const QString& label, QListWidget* list, CustomButton* button) {
        auto* box = new QGridLayout;
        box->addWidget(new QLabel(label, this), 0, 0);
        box->addWidget(list, 1, 0);
        box->addWidget(button, 1, 1, Qt::AlignTop);
        return box;
    };
    auto* grid = new QGridLayout;
    grid->addLayout(quadrant(QStringLiteral("Select a report"), ui.lbReports, ui.cmdPreview), 0, 0);
    grid->addLayout(quadrant(QStringLiteral("Success Log Files"), ui.lbSuccessLogs, ui.cmdPreviewSuccessLog), 0, 1);
    grid->addLayout(quadrant(QStringLiteral("Previous Campaign Log Files"), ui.lbLogFiles, ui.cmdPreviewLogs), 1, 0);
    grid->addLayout(quadrant(QStringLiteral("Failed Log Files"), ui.lbFailedLogs, ui.cmdPreviewFailedLog), 1, 1);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(ui.cmdClose);
    auto* layout = new QVBoxLayout(this);
    // The outer layout has no side or top margin so that the banner spans the full width; the body
    // layout adds the side margins back.
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(ui.Shape1);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 8, 12, 0);
    body->addLayout(grid, 1);
    body->addLayout(closeRow);
    layout->addLayout(body, 1);

    connect(ui.cmdPreview, &CustomButton::Click, this, &frmReports::previewReport);
    // Activated: a double click, or Return on the list.
    connect(ui.lbReports, &QListWidget::itemActivated, this, &frmReports::previewReport);
    connect(ui.cmdPreviewLogs, &CustomButton::Click, this, [this] { previewLog(reports::LogKind::Campaign); });
    connect(ui.lbLogFiles, &QListWidget::itemActivated, this, [this] { previewLog(reports::LogKind::Campaign); });
    connect(ui.cmdPreviewSuccessLog, &CustomButton::Click, this, [this] { previewLog(reports::LogKind::Success); });
    connect(ui.lbSuccessLogs, &QListWidget::itemActivated, this, [this] { previewLog(reports::LogKind::Success); });
    connect(ui.cmdPreviewFailedLog, &CustomButton::Click, this, [this] { previewLog(reports::LogKind::Failed); });
    connect(ui.lbFailedLogs, &QListWidget::itemActivated, this, [this] { previewLog(reports::LogKind::Failed); });
    connect(ui.cmdClose, &CustomButton::Click, this, &QWidget::close);
    // Key preview: Alt+P and Alt+C whichever control has the focus.
    auto* previewKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_P), this);
    previewKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previewKey, &QShortcut::activated, this, &frmReports::previewReport);
    auto* closeKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this);
    closeKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    // Esc is Close; no button is the default one.
    setDialogKeys(this, nullptr, ui.cmdClose);

    // The report list is filled once here. refresh() rebuilds only the log lists, and
    // previewReport() maps the item text back to its entry through reportByItem().
    for (const reports::ReportEntry& entry : reports::reportTable())
        ui.lbReports->addItem(QString::fromLatin1(entry.item));
    refresh(campaignName);
}

frmReports::~frmReports() = default;

void frmReports::refresh(const QString& campaignName)
{
    setWindowTitle(QStringLiteral("Reports - ") + campaignName);
    // Log files are looked for in the "logs" folder under the data path, filtered by the current
    // campaign id rather than by the name shown in the caption.
    const QString logs = QDir(m_state.dataPath()).filePath(QStringLiteral("logs"));
    for (const reports::LogKind kind :
         {reports::LogKind::Campaign, reports::LogKind::Success, reports::LogKind::Failed}) {
        QListWidget* list = logList(kind);
        list->clear();
        for (const reports::LogEntry& entry : reports::findLogFiles(logs, m_state.currentCampaignId, kind)) {
            auto* item = new QListWidgetItem(entry.label, list);
            // The label is what the user sees, and the file name is stored under Qt::UserRole for
            // selectedLogFile() to read.
            item->setData(Qt::UserRole, entry.fileName);
            item->setToolTip(entry.fileName);
        }
    }
}

frmReportPreview* frmReports::preview() const
{
    return m_preview;
}

QListWidget* frmReports::logList(reports::LogKind kind) const
{
    // Failed breaks out to the final return, so lbFailedLogs is also what any value outside the
    // three cases gets.
    switch (kind) {
    case reports::LogKind::Campaign:
        return ui.lbLogFiles;
    case reports::LogKind::Success:
        return ui.lbSuccessLogs;
    case reports::LogKind::Failed:
        break;
    }
    return ui.lbFailedLogs;
}

QString frmReports::selectedLogFile(reports::LogKind kind) const
{
    const QListWidgetItem* item = logList(kind)->currentItem();
    // A current item that is not selected, for example after the selection is cleared, counts as
    // no choice.
    if (!item || !item->isSelected())
        return {};
    return item->data(Qt::UserRole).toString();
}

void frmReports::closeEvent(QCloseEvent* event)
{
    // A report being prepared still needs this window.
    if (m_busy) {
        // The loaded and failed handlers connected in startLoad() call back into this window, so
        // it stays open until loadEnded() clears the flag.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void frmReports::comeBackTo(QListWidget* list)
{
    // The main window gives this window the focus again when the preview closes.
    setFocusProxy(list);
}

frmReportPreview* frmReports::showPreview()
{
    // A preview that closed and only waits to be deleted is gone.
    if (m_preview && !m_preview->isVisible() && m_preview->parentWidget() && !m_preview->parentWidget()->isVisible())
        m_preview = nullptr;
    // m_preview is a QPointer, so it also becomes null on its own once the preview is actually
    // deleted.
    if (!m_preview) {
        auto* preview = new frmReportPreview(m_state);
        // Both the preview and its subwindow delete themselves on close, so closing either one
        // frees the pair.
        preview->setAttribute(Qt::WA_DeleteOnClose);
        m_preview = preview;
        if (QMdiArea* area = mdiAreaOf(this)) {
            QMdiSubWindow* sub = area->addSubWindow(preview);
            sub->setAttribute(Qt::WA_DeleteOnClose);
            sub->showMaximized();
            // The new subwindow is made active right after it is shown. Its activation watch
            // ignores its own subwindow, so the new preview is not closed by this.
            area->setActiveSubWindow(sub);
        } else {
            preview->show();
        }
    } else if (auto* sub = qobject_cast<QMdiSubWindow*>(m_preview->parentWidget())) {
        if (QMdiArea* area = sub->mdiArea())
            area->setActiveSubWindow(sub);
    }
    // The zoom goes back to 100 on every call, whether the preview is new or reused.
    m_preview->ui.VSPrinter1->setZoom(100);
    return m_preview;
}

std::optional<QString> frmReports::chooseList()
{
    QString error;
    // readCampaignLists() returns nullopt and fills `error` when the campaign's list settings
    // cannot be read.
    const std::optional<reports::CampaignLists> campaign =
        reports::readCampaignLists(m_state.masterConnection, m_state.currentCampaignId, &error);
    if (!campaign) {
        Prompt::message(this, error, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
        return std::nullopt;
    }
    if (campaign->useMultipleLists) {
        frmReportSelectList chooser(m_state, this);
        chooser.exec();
        // The chooser returns an empty name when it was cancelled or closed, which abandons the
        // report.
        if (chooser.listName().isEmpty())
            return std::nullopt;
        return chooser.listName();
    }
    // For a single-list campaign, an empty list name means no list was assigned, which is reported
    // as an error.
    if (campaign->listName.isEmpty()) {
        Prompt::message(this,
                        QStringLiteral("No list was assigned to that campaign"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        return std::nullopt;
    }
    return campaign->listName;
}

void frmReports::previewReport()
{
    const QListWidgetItem* item = ui.lbReports->currentItem();
    // The report list needs an item that is both current and selected. reportByItem() maps its
    // text to an entry and returns null when none matches.
    const reports::ReportEntry* entry = item && item->isSelected() ? reports::reportByItem(item->text()) : nullptr;
    if (!entry) {
        Prompt::message(this, QStringLiteral("You must select a report"));
        return;
    }
    // The busy check comes after the selection check, so a missing selection is still reported
    // while a load runs.
    if (m_busy) {
        QApplication::beep();
        return;
    }

    // The focus target is set before anything can fail, so the report list gets the focus back
    // when the preview closes.
    comeBackTo(ui.lbReports);
    m_wait.set(true);
    QString error;
    std::optional<report::ReportDefinition> definition = report::loadDefinition(
        reports::definitionPath(m_state.programFolder(), *entry), QString::fromLatin1(entry->reportName), &error);
    if (!definition) {
        // The wait cursor covers only the definition load here; every early return turns it off
        // first.
        m_wait.set(false);
        TraceLog(error, true);
        Prompt::message(this, error);
        return;
    }
    // A new, empty document until the report is ready; the export follows what is shown, so the
    // previous report is no longer held either.
    QPointer<frmReportPreview> preview = showPreview();
    preview->showReport(QString::fromLatin1(entry->render), nullptr);

    // The report's rows and text fields follow from the list the user picks now.
    m_wait.set(false);
    const std::optional<QString> list = chooseList();
    // Returning here leaves the preview empty and m_busy false, because no load was started.
    if (!list)
        return;
    m_wait.set(true);
    const std::optional<reports::ReportSource> source = reports::reportSource(
        entry->kind, m_state.masterConnection, m_state.listConnection, m_state.currentCampaignId, *list, &error);
    if (!source) {
        m_wait.set(false);
        Prompt::message(this, error, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
        return;
    }
    startLoad(*entry, std::move(*definition), *source, preview);
}

void frmReports::startLoad(const reports::ReportEntry& entry,
                           report::ReportDefinition definition,
                           const reports::ReportSource& source,
                           QPointer<frmReportPreview> preview)
{
    // The rows are gathered off the window's thread; another preview meanwhile only beeps.
    m_busy = true;
    // A range of 0 to 0 turns the progress dialog into a busy indicator with no percentage.
    m_progress = std::make_unique<QProgressDialog>(QStringLiteral("Preparing the report..."), QString(), 0, 0, this);
    m_progress->setWindowTitle(QStringLiteral("Reports"));
    m_progress->setWindowModality(Qt::NonModal);
    m_progress->setMinimumDuration(500);
    report::ReportOptions options;
    options.dateText = [](const QDateTime& when) { return GeneralDateText(when); };
    // The ReportLoad is parented to this window, and it is deleted through loadEnded() once it
    // reports a result.
    auto* load = new reports::ReportLoad(
        std::move(definition), reports::databasePath(m_state.dataPath(), entry), source, std::move(options), this);
    // The render name is copied so the loaded handler owns its own text rather than a reference
    // into `entry`.
    const QString render = QString::fromLatin1(entry.render);
    connect(load,
            &reports::ReportLoad::loaded,
            this,
            [this, load, preview, render](std::shared_ptr<report::Report> report) {
                // In both handlers loadEnded() runs first, so the busy flag, progress dialog and
                // wait cursor are gone before the report is shown or the error prompt opens.
                loadEnded(load);
                if (preview)
                    preview->showReport(render, std::move(report));
            });
    connect(load, &reports::ReportLoad::failed, this, [this, load](const QString& reason) {
        loadEnded(load);
        TraceLog(reason, true);
        Prompt::message(this, reason);
    });
    load->start();
}

void frmReports::loadEnded(reports::ReportLoad* load)
{
    // deleteLater() is used because this runs inside the load's own signal; deleting it at once
    // would destroy the sender during the emission.
    load->deleteLater();
    m_progress.reset();
    m_busy = false;
    m_wait.set(false);
}

void frmReports::previewLog(reports::LogKind kind)
{
    const QString fileName = selectedLogFile(kind);
    if (fileName.isEmpty()) {
        Prompt::message(this,
                        QStringLiteral("You must select a log file to view"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        return;
    }
    comeBackTo(logList(kind));
    // The stored file name is resolved under the "logs" folder of the data path, the same place
    // refresh() scanned.
    const QString path = QDir(m_state.dataPath()).filePath(QStringLiteral("logs/") + fileName);
    // Each kind is shown under the render name the preview's export message and render() report:
    // LogFile, SuccessLog or FailedLog.
    switch (kind) {
    case reports::LogKind::Campaign:
        showPreview()->showLog(QStringLiteral("LogFile"), path);
        break;
    case reports::LogKind::Success:
        showPreview()->showLog(QStringLiteral("SuccessLog"), path);
        break;
    case reports::LogKind::Failed:
        showPreview()->showLog(QStringLiteral("FailedLog"), path);
        break;
    }
}
