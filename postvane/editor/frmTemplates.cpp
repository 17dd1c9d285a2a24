/*
 * Lists the template names from a TemplateLibrary built on the program folder and data path. It
 * previews the current template's picture and makes the stored default template the current row.
 * Opened plainly, the window can set the default, import templates or open the design window.
 * Through selectInto it also has a select target, which reads a template file and hands its text
 * to an HTML editor. readFolders is the refill step: it runs on construction, on Refresh and after
 * each child dialog closes, so an imported template shows up at once. Select and Set As Default
 * use the selected item, while the preview follows the current row.
 */
#include "postvane/editor/frmTemplates.h"

#include "common/core/DefaultTemplate.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/AppState.h"
#include "postvane/editor/AltShortcut.h"
#include "postvane/editor/PictureButton.h"
#include "postvane/editor/ReportFailure.h"
#include "postvane/editor/frmExternalTemplates.h"
#include "postvane/editor/frmHTMLEditor.h"
#include "postvane/editor/frmTemplateImport.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

frmTemplates::frmTemplates(AppState& state, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_library(state.programFolder(), state.dataPath())
{
    setObjectName(QStringLiteral("frmTemplates"));
    setWindowTitle(QStringLiteral("Templates"));
    buildControls();
    readFolders();
    fixWindowBorder(this);
    placement::CentreOnOwnerWhenShown(this);
}

void frmTemplates::buildControls()
{
    ui.Image1 = new QLabel(this);
    ui.Image1->setObjectName(QStringLiteral("Image1"));
    ui.Image1->setFixedSize(420, 420);
    ui.Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui.lbTemplates = new QListWidget(this);
    ui.lbTemplates->setObjectName(QStringLiteral("lbTemplates"));
    ui.cmdSetAsDefaultTemplate =
        pictureButton(this, "cmdSetAsDefaultTemplate", QStringLiteral("Set As Default"), {}, 130);
    ui.cmdRefreshPreview = pictureButton(this, "cmdRefreshPreview", QStringLiteral("Refresh"), {}, 130);
    ui.cmdSelect = pictureButton(this, "cmdSelect", QStringLiteral("Select"), {}, 130);
    ui.cmdExternalTemplates = pictureButton(this, "cmdExternalTemplates", QStringLiteral("Template Designs"), {}, 130);
    ui.cmdImport = pictureButton(this, "cmdImport", QStringLiteral("Import"), {}, 130);
    ui.cmdCancel = pictureButton(this, "cmdCancel", QStringLiteral("Cancel"), {}, 130);
    ui.cmdClose = pictureButton(this, "cmdClose", QStringLiteral("Close"), {}, 130);

    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Templates:"), this));
    side->addWidget(ui.lbTemplates, 1);
    // Both Cancel and Close are placed in the column; selectInto decides which of them is visible.
    for (CustomButton* b : {ui.cmdSetAsDefaultTemplate,
                            ui.cmdRefreshPreview,
                            ui.cmdSelect,
                            ui.cmdExternalTemplates,
                            ui.cmdImport,
                            ui.cmdCancel,
                            ui.cmdClose})
        side->addWidget(b);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(ui.Image1);
    layout->addLayout(side);

    connect(ui.lbTemplates, &QListWidget::currentRowChanged, this, &frmTemplates::showPreview);
    connect(ui.lbTemplates, &QListWidget::itemDoubleClicked, this, &frmTemplates::selectTemplate);
    connect(ui.cmdSelect, &CustomButton::Click, this, &frmTemplates::selectTemplate);
    connect(ui.cmdSetAsDefaultTemplate, &CustomButton::Click, this, &frmTemplates::setAsDefault);
    connect(ui.cmdRefreshPreview, &CustomButton::Click, this, &frmTemplates::readFolders);
    connect(ui.cmdImport, &CustomButton::Click, this, &frmTemplates::openImport);
    connect(ui.cmdExternalTemplates, &CustomButton::Click, this, &frmTemplates::openDesigns);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    // Close accepts and Cancel rejects; neither stores anything by itself.
    connect(ui.cmdClose, &CustomButton::Click, this, &QDialog::accept);
    // Return selects the template; Esc cancels.
    setDialogKeys(this, ui.cmdSelect, ui.cmdCancel);
    // Alt+S runs the same guarded selectTemplate as the Select button, and Alt+C closes as Close
    // does.
    addAltShortcut(this, Qt::Key_S, this, &frmTemplates::selectTemplate);
    addAltShortcut(this, Qt::Key_C, this, &QDialog::accept);
}

void frmTemplates::setSelectTarget(std::function<void(const QString& document)> target)
{
    // Until a target is set, selectTemplate returns at once, so the window cannot replace any
    // message.
    m_selectTarget = std::move(target);
}

void frmTemplates::selectInto(AppState& state, frmHTMLEditor& editor)
{
    // Built on the stack and run with exec, which blocks until the window closes, so the lambda's
    // reference to editor stays valid for as long as the window can call it.
    frmTemplates window(state, &editor);
    window.ui.cmdSelect->show();
    // selectTemplate checks that cmdSelect is not hidden, so in this mode Select is shown and
    // Cancel is swapped for Close.
    window.ui.cmdCancel->hide();
    window.ui.cmdClose->show();
    window.setSelectTarget([&editor](const QString& document) { editor.replaceMessage(document); });
    window.exec();
}

void frmTemplates::readFolders()
{
    // Cleared first so that a refill after an import, the design window or Refresh does not repeat
    // names.
    ui.lbTemplates->clear();
    const QStringList names = m_library.names();
    ui.lbTemplates->addItems(names);
    QString error;
    // A failed read of the default is only logged; the list is still filled and an empty name is
    // passed on.
    const std::optional<QString> defaultName = GetDefaultTemplate(m_state.masterConnection, &error);
    if (!defaultName)
        TraceLog(error, true);
    const int row = editor::DefaultTemplateRow(names, defaultName.value_or(QString()));
    ui.lbTemplates->setCurrentRow(row);
    // After clear the current row is -1, so setting -1 again emits no currentRowChanged; the
    // preview is therefore refreshed directly here.
    showPreview();
}

QString frmTemplates::selectedName() const
{
    const QListWidgetItem* item = ui.lbTemplates->currentItem();
    // A current item that is not selected counts as no choice, so Select and Set As Default ask
    // the user to pick one.
    return item && item->isSelected() ? item->text() : QString();
}

void frmTemplates::showPreview()
{
    // The current row, not the selection: a mouse click moves the current row before it selects.
    const QListWidgetItem* current = ui.lbTemplates->currentItem();
    // When there is no current item an empty name is asked for. An empty path leaves picture null,
    // which blanks the image.
    m_previewFile = m_library.previewPicture(current ? current->text() : QString());
    QPixmap picture;
    // A picture that cannot be loaded is logged, and m_previewFile is cleared so it never names a
    // picture that is not shown.
    if (!m_previewFile.isEmpty() && !picture.load(m_previewFile)) {
        TraceLog(QStringLiteral("The preview picture %1 could not be loaded").arg(m_previewFile), true);
        m_previewFile.clear();
    }
    ui.Image1->setPixmap(picture);
}

void frmTemplates::noSelection()
{
    Prompt::message(this,
                    QStringLiteral("You must select a template first"),
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Error"));
}

void frmTemplates::selectTemplate()
{
    // Without a target, or with Select hidden, Return, double-click and Alt+S all do nothing.
    if (!m_selectTarget || ui.cmdSelect->isHidden())
        return;
    const QString name = selectedName();
    if (name.isEmpty()) {
        noSelection();
        return;
    }
    // Any answer but Yes, including closing the box, leaves the message untouched.
    if (Prompt::message(this,
                        QStringLiteral("This will overwrite your existing HTML message.  Do you want to continue?"),
                        QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::NoIcon,
                        QStringLiteral("Postvane")) != QMessageBox::Yes)
        return;
    // Read before the editor is cleared, so a template that cannot be read leaves the message.
    QString error;
    const std::optional<QString> text = editor::ReadTemplate(m_library.path(name), &error);
    if (!text) {
        ReportFailure(this, QStringLiteral("The template could not be read:"), error);
        return;
    }
    // The target receives the whole file text; from selectInto it replaces the editor's message.
    m_selectTarget(*text);
    accept();
}

void frmTemplates::setAsDefault()
{
    const QString name = selectedName();
    if (name.isEmpty()) {
        noSelection();
        return;
    }
    QString error;
    // A failure is reported and the window stays open; success shows nothing.
    if (!editor::SetDefaultTemplate(m_state.masterConnection, name, &error))
        ReportFailure(this, QStringLiteral("The default template could not be stored:"), error);
}

void frmTemplates::openImport()
{
    // frmTemplateImport takes the library by value, so the import dialog works on its own copy.
    frmTemplateImport dialog(m_library, this);
    dialog.exec();
    // Refilled whatever the import dialog's result, so a newly imported template appears at once.
    readFolders();
}

void frmTemplates::openDesigns()
{
    // Run modally; the names are read again once it closes.
    frmExternalTemplates window(m_state.programFolder(), m_state.services.webEngine, this);
    window.exec();
    readFolders();
    // Where the page view lay over this window, the window manager's word that it is uncovered
    // does not get it redrawn: it is drawn whole again.
    update();
}
