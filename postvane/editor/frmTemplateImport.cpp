/*
 * Shows a file picker limited to .html and .htm files and hands the chosen file's path to the
 * TemplateLibrary's importTemplate. The import runs when OK is pressed or when a file is activated
 * in the picker. The library is taken by value and moved in, so the dialog holds its own copy. The
 * ui fields for disk, folder and file lists point at the picker's own widgets, not new ones. Only
 * a successful import accepts, and rememberFolder is tied to accepted, so a cancelled dialog never
 * calls it.
 */
#include "postvane/editor/frmTemplateImport.h"

#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FilePicker.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/editor/PictureButton.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

frmTemplateImport::frmTemplateImport(editor::TemplateLibrary library, QWidget* parent)
    : QDialog(parent)
    , m_library(std::move(library))
{
    setObjectName(QStringLiteral("frmTemplateImport"));
    setWindowTitle(QStringLiteral("Template Import"));
    setWindowIcon(QApplication::windowIcon());
    buildControls();
}

void frmTemplateImport::buildControls()
{
    ui.Label4 = new QLabel(QStringLiteral("This form can be used to import new templates into Postvane for use in any "
                                          "campaign.  Select the file to import below:"),
                           this);
    ui.Label4->setObjectName(QStringLiteral("Label4"));
    ui.Label4->setWordWrap(true);
    // Only files matching these two patterns are listed.
    m_picker = new FilePicker(this, {QStringLiteral("*.html"), QStringLiteral("*.htm")});
    m_picker->filesLabel()->setText(QStringLiteral("HTML Files"));
    m_picker->folderLabel()->setObjectName(QStringLiteral("Label1"));
    m_picker->filesLabel()->setObjectName(QStringLiteral("Label2"));
    m_picker->diskLabel()->setObjectName(QStringLiteral("Label3"));
    // These ui fields are the picker's own disk, folder and file widgets, reached through its
    // getters.
    ui.Drive1 = m_picker->disks();
    ui.Dir1 = m_picker->folders();
    ui.File1 = m_picker->files();
    ui.cmdOK = pictureButton(this, "cmdOK", QStringLiteral("OK"));
    ui.cmdCancel = pictureButton(this, "cmdCancel", QStringLiteral("Cancel"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.Label4);
    layout->addWidget(m_picker, 1);
    layout->addLayout(ButtonRow({ui.cmdOK, ui.cmdCancel}));
    fixWindowBorder(this, QSize(560, 420));
    placement::CentreOnOwnerWhenShown(this);

    // Activating a file in the picker runs the same import as OK.
    connect(m_picker, &FilePicker::fileActivated, this, &frmTemplateImport::importSelected);
    connect(ui.cmdOK, &CustomButton::Click, this, &frmTemplateImport::importSelected);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdOK, ui.cmdCancel);
    // Connected to accepted only, so rememberFolder runs after a successful import and never on
    // Cancel or Esc.
    connect(this, &QDialog::accepted, m_picker, &FilePicker::rememberFolder);
}

QString frmTemplateImport::folder() const
{
    return m_picker->folder();
}

void frmTemplateImport::setFolder(const QString& folder)
{
    m_picker->setFolder(folder);
}

void frmTemplateImport::importSelected()
{
    const QString name = m_picker->selectedFile();
    const QString path = m_picker->filePath(name);
    // An empty name means no file is selected. The isFile test also refuses a path that is a
    // folder or no longer exists.
    if (name.isEmpty() || !QFileInfo(path).isFile()) {
        Prompt::message(this,
                        QStringLiteral("File could not be found or is not accessable"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        return;
    }
    QString error;
    // On failure importTemplate fills error, which is shown as it is while the dialog stays open.
    if (!m_library.importTemplate(path, &error)) {
        Prompt::message(this, error, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
        return;
    }
    // Accepting emits accepted, which makes the picker remember the current folder.
    accept();
}
