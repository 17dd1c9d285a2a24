/*
 * A dialog that writes an already opened report to a file: the user picks a folder through a
 * FilePicker, a file name and one of four formats, and OK runs report::exportReport under a
 * progress box. The constructor builds, lays out and wires the controls, fills the format combo
 * from a table and suggests a name. Choosing a format rewrites the name, and the folder is
 * remembered only when the dialog is accepted, which exportFile does only after a successful
 * export.
 */
#include "postvane/reports/frmReportExport.h"

#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FilePicker.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WaitCursor.h"
#include "platform/report/Report.h"
#include "platform/report/ReportExport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QShortcut>

namespace {

// One row per format: the combo text, the extension used in suggested names and the engine's
// format. The combo index is used directly as an index into formats.
struct FormatRow
{
    const char* item;
    const char* extension;
    report::ExportFormat format;
};

constexpr FormatRow formats[] = {
    {"PDF", ".pdf", report::ExportFormat::Pdf},
    {"RTF", ".rtf", report::ExportFormat::Rtf},
    {"HTML", ".html", report::ExportFormat::Html},
    {"TXT", ".txt", report::ExportFormat::Text},
};

} // namespace

frmReportExport::frmReportExport(AppState& state,
                                 QString render,
                                 std::shared_ptr<report::Report> report,
                                 QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_render(std::move(render))
    , m_report(std::move(report))
    , m_picker(new FilePicker(this))
{
    setObjectName(QStringLiteral("frmReportExport"));
    setWindowTitle(QStringLiteral("Report Export"));
    if (QWidget* main = QApplication::activeWindow())
        setWindowIcon(main->windowIcon());
    makeControls();
    layOut();
    connectControls();
    // Items are added in table order, which keeps combo index i matched to formats[i].
    for (const FormatRow& row : formats)
        ui.clbFileFormat->addItem(QString::fromLatin1(row.item));
    ui.clbFileFormat->setCurrentIndex(0);
    suggestFileName();
}

void frmReportExport::makeControls()
{
    // The folder and disk views come from the picker, which is laid out as one widget, so they are
    // not added to the layout themselves.
    ui.Dir1 = m_picker->folders();
    ui.Drive1 = m_picker->disks();
    ui.txtFilename = new QLineEdit(this);
    ui.txtFilename->setObjectName(QStringLiteral("txtFilename"));
    ui.clbFileFormat = new QComboBox(this);
    ui.clbFileFormat->setObjectName(QStringLiteral("clbFileFormat"));
    ui.cmdOK = new CustomButton(QStringLiteral("&OK"), this, QSize(72, 30));
    ui.cmdOK->setObjectName(QStringLiteral("cmdOK"));
    ui.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(72, 30));
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    for (CustomButton* button : {ui.cmdOK, ui.cmdCancel})
        button->setBackColor(QColor(CustomButton::defaultBackground));
}

void frmReportExport::layOut()
{
    auto* intro = new QLabel(QStringLiteral("Select a folder where you want to save the file. You can use the "
                                            "suggested file name, or enter your own."),
                             this);
    intro->setWordWrap(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(intro, 0, 0, 1, 2);
    layout->addWidget(m_picker, 1, 0, 2, 2);
    layout->addWidget(new QLabel(QStringLiteral("Enter the filename"), this), 3, 0);
    layout->addWidget(ui.txtFilename, 3, 1);
    layout->addWidget(new QLabel(QStringLiteral("File format"), this), 4, 0);
    layout->addWidget(ui.clbFileFormat, 4, 1);
    auto* buttons = ButtonRow({ui.cmdCancel, ui.cmdOK});
    layout->addLayout(buttons, 5, 0, 1, 2);
    fixWindowBorder(this, QSize(460, 420));
}

void frmReportExport::connectControls()
{
    // Tied to accepted, so rememberFolder runs only once exportFile ends with accept(); Cancel and
    // failed exports leave it alone.
    connect(this, &QDialog::accepted, m_picker, &FilePicker::rememberFolder);
    connect(ui.clbFileFormat, &QComboBox::activated, this, &frmReportExport::suggestFileName);
    connect(ui.cmdOK, &CustomButton::Click, this, &frmReportExport::exportFile);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdOK, ui.cmdCancel);
    // Alt+O and Alt+C reach the same slots as the buttons.
    auto* okKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_O), this);
    connect(okKey, &QShortcut::activated, this, &frmReportExport::exportFile);
    auto* cancelKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this);
    connect(cancelKey, &QShortcut::activated, this, &QDialog::reject);
}

QString frmReportExport::folder() const
{
    return m_picker->folder();
}

void frmReportExport::setFolder(const QString& path)
{
    m_picker->setFolder(path);
}

void frmReportExport::suggestFileName()
{
    // With no format chosen (index -1) the name is left as it is.
    const int index = ui.clbFileFormat->currentIndex();
    if (index < 0)
        return;
    // Replaces whatever was typed with the render name, an underscore, the time from m_now as 14
    // digits and the format's extension, such as "<render>_<14 digits>.pdf".
    ui.txtFilename->setText(m_render + QLatin1Char('_') + m_now().toString(QStringLiteral("yyyyMMddHHmmss")) +
                            QLatin1String(formats[index].extension));
    // The cursor goes to the start so the beginning of a long name stays visible.
    ui.txtFilename->setCursorPosition(0);
}

void frmReportExport::exportFile()
{
    const int index = ui.clbFileFormat->currentIndex();
    // The local copy keeps the report alive for the whole export, even while events are processed
    // below.
    const std::shared_ptr<report::Report> held = m_report;
    const auto failed = [this](const QString& why) {
        Prompt::message(this,
                        QStringLiteral("There was an error during report exporting.  You may be a filename that has "
                                       "illegal characters, the folder or drive is not available, etc.  Check you "
                                       "selection and try again. (") +
                            why + QLatin1Char(')'));
    };
    if (index < 0) {
        failed(QStringLiteral("No file format is chosen."));
        return;
    }
    if (!held) {
        failed(QStringLiteral("There is no report to export."));
        return;
    }
    // The typed name is joined to the picker's folder; an existing folder there is refused, and an
    // existing file is replaced only after Yes.
    const QString path = m_picker->filePath(ui.txtFilename->text());
    const QFileInfo target(path);
    if (target.exists()) {
        if (target.isDir()) {
            failed(QStringLiteral("%1 is a folder.").arg(QDir::toNativeSeparators(path)));
            return;
        }
        if (Prompt::question(this,
                             QStringLiteral("Report Export"),
                             QStringLiteral("%1 already exists.\r\nDo you want to replace it?")
                                 .arg(QDir::toNativeSeparators(path))) != QMessageBox::Yes)
            return;
    }

    WaitCursor wait;
    wait.set(true);
    QProgressDialog progress(QStringLiteral("Exporting the report..."), QStringLiteral("Cancel"), 0, 100, this);
    progress.setWindowTitle(QStringLiteral("Report Export"));
    progress.setWindowModality(Qt::WindowModal);
    // The progress box shows only when the export looks set to take longer than 500 ms.
    progress.setMinimumDuration(500);
    QString error;
    const bool done = report::exportReport(
        *held,
        formats[index].format,
        path,
        [&](qint64 step, qint64 total) {
            // Percent done, e.g. step 30 of total 120 gives 25; a zero or negative total shows 0.
            // processEvents lets the box repaint and its Cancel be clicked, and returning false
            // asks the export to stop.
            progress.setValue(total > 0 ? int(step * 100 / total) : 0);
            QApplication::processEvents();
            return !progress.wasCanceled();
        },
        &error);
    // The box is closed and the cursor restored before any message, so neither stays over the
    // prompt.
    progress.reset();
    wait.set(false);
    if (!done) {
        // Stopped by the user: nothing written, the dialog stays.
        if (!error.isEmpty())
            failed(error);
        return;
    }
    // After the message, accept() closes the dialog and, through accepted, remembers the folder.
    Prompt::message(this, QStringLiteral("Report export complete"));
    accept();
}
