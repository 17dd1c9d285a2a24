/*
 * Edits one campaign's stored plain-text message in a modal dialog. The constructor builds the
 * controls and then loads: load registers the text box as the merge-field target under
 * mergeFieldTarget() and reads the message and campaign name through LoadPlainText. Import, Copy
 * Text From HTML and Clear each replace the whole box, and the merge-field picker is opened
 * modally with the same target key. Save passes the text through ToStoredLineEnds, stores it with
 * SavePlainText and closes only on success, while Cancel rejects without storing anything.
 */
#include "postvane/editor/frmPlainTextEditor.h"

#include "common/core/Misc.h"
#include "common/core/SettingKeys.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WaitCursor.h"
#include "postvane/AppState.h"
#include "postvane/editor/MergeFields.h"
#include "postvane/editor/MessageImport.h"
#include "postvane/editor/PictureButton.h"
#include "postvane/editor/PlainTextMessage.h"
#include "postvane/editor/ReportFailure.h"
#include "postvane/editor/frmInsertMergeFields.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

frmPlainTextEditor::frmPlainTextEditor(AppState& state, qint64 campaignId, QString htmlFile, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_campaignId(campaignId)
    , m_htmlFile(std::move(htmlFile))
{
    setObjectName(QStringLiteral("frmPlainTextEditor"));
    setWindowTitle(QStringLiteral("Plain Text Editor"));
    // The controls must exist before load, which fills ui.txtPlainText and registers it as the
    // merge-field target.
    buildControls();
    load();
}

void frmPlainTextEditor::buildControls()
{
    ui.txtPlainText = new QPlainTextEdit(this);
    ui.txtPlainText->setObjectName(QStringLiteral("txtPlainText"));
    ui.txtPlainText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.cmdInsertMergeFields = pictureButton(
        this, "cmdInsertMergeFields", QStringLiteral("Insert Merge Field"), QStringLiteral("Opens merge field list"));
    ui.cmdImport = pictureButton(
        this, "cmdImport", QStringLiteral("Import"), QStringLiteral("Browse to file to import into message body"));
    ui.cmdClearMessage =
        pictureButton(this, "cmdClearMessage", QStringLiteral("Clear"), QStringLiteral("Erases current message body"));
    ui.cmdCopyPlainText = pictureButton(this,
                                        "cmdCopyPlainText",
                                        QStringLiteral("Copy Text From HTML"),
                                        QStringLiteral("Copy the text from the HTML document"));
    ui.cmdCancel = pictureButton(
        this, "cmdCancel", QStringLiteral("Cancel"), QStringLiteral("Closes edit screen without saving changes"));
    ui.cmdSave =
        pictureButton(this, "cmdSave", QStringLiteral("Save"), QStringLiteral("Closes edit screen and saves changes"));

    auto* top = new QHBoxLayout;
    top->addWidget(ui.cmdInsertMergeFields);
    top->addWidget(ui.cmdImport);
    top->addWidget(ui.cmdClearMessage);
    top->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ui.cmdCopyPlainText);
    bottom->addStretch();
    bottom->addWidget(ui.cmdCancel);
    bottom->addWidget(ui.cmdSave);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ui.txtPlainText, 1);
    layout->addLayout(bottom);
    resize(640, 480);

    connect(ui.cmdInsertMergeFields, &CustomButton::Click, this, &frmPlainTextEditor::openMergeFieldPicker);
    connect(ui.cmdImport, &CustomButton::Click, this, &frmPlainTextEditor::importFile);
    connect(ui.cmdClearMessage, &CustomButton::Click, this, &frmPlainTextEditor::clearMessage);
    connect(ui.cmdCopyPlainText, &CustomButton::Click, this, &frmPlainTextEditor::copyFromHtml);
    // Cancel rejects at once; there is no check for unsaved changes.
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    connect(ui.cmdSave, &CustomButton::Click, this, &frmPlainTextEditor::save);
    // Return or Space on a focused picture button presses it; Return in the text is a new line and
    // Esc is the dialog's own Cancel.
    setDialogKeys(this, nullptr, nullptr);
}

void frmPlainTextEditor::load()
{
    // The target is registered before the read, so it is in place even when the read fails and
    // load returns early.
    editor::MergeTargets::set(mergeFieldTarget(), std::make_shared<editor::TextBoxTarget>(ui.txtPlainText));
    QString error;
    const std::optional<editor::PlainTextRecord> record =
        editor::LoadPlainText(m_state.masterConnection, m_campaignId, &error);
    // On failure the box stays empty and the title stays "Plain Text Editor"; the dialog remains
    // open.
    if (!record) {
        ReportFailure(this, QStringLiteral("The plain text message could not be read:"), error);
        return;
    }
    setWindowTitle(QStringLiteral("Campaign Detail - ") + record->campaignName);
    ui.txtPlainText->setPlainText(record->message);
}

void frmPlainTextEditor::openMergeFieldPicker()
{
    // The picker runs modally and is given the same key that load registered the text box under.
    frmInsertMergeFields picker(m_state, mergeFieldTarget(), this);
    picker.exec();
}

void frmPlainTextEditor::importFile()
{
    const std::optional<QString> chosen = editor::ChooseMessageImport(
        this, core::userkey::plainTextEditorImportPath, QStringLiteral("Text (*.txt);;All (*)"));
    // nullopt means the file choice was cancelled, and the text is left as it was.
    if (!chosen)
        return;
    QString error;
    const std::optional<QString> text = editor::ImportedPlainText(*chosen, &error);
    // The user gets a general message, while the specific reason goes only to the trace log.
    if (!text) {
        Prompt::message(
            this,
            QStringLiteral("There is a problem with your plain text.  Please check your source document for errors."),
            QMessageBox::Ok,
            QMessageBox::Critical,
            QStringLiteral("HTML Code Problem"));
        TraceLog(error, true);
        return;
    }
    // The imported text replaces the whole message rather than being inserted at the cursor.
    ui.txtPlainText->setPlainText(*text);
}

void frmPlainTextEditor::clearMessage()
{
    if (Prompt::question(this,
                         QStringLiteral("Warning"),
                         QStringLiteral("You are sure you want to clear the message?")) != QMessageBox::Yes)
        return;
    ui.txtPlainText->clear();
    if (ui.txtPlainText->isVisible())
        ui.txtPlainText->setFocus();
}

void frmPlainTextEditor::copyFromHtml()
{
    QString error;
    // The page is first read by the HTML library in a process of its own, which a page it reads
    // slowly holds for seconds.
    WaitCursor wait;
    // The wait cursor covers only the conversion.
    wait.set(true);
    const std::optional<QString> text = editor::PlainTextOfHtmlFile(m_htmlFile, &error);
    // It is turned off before any failure report, so the message box is not shown under a wait
    // cursor.
    wait.set(false);
    if (!text) {
        ReportFailure(this, QStringLiteral("The text could not be taken from the HTML message:"), error);
        return;
    }
    ui.txtPlainText->setPlainText(*text);
}

void frmPlainTextEditor::save()
{
    // The override cursor is restored on both paths before a failure can be reported.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const bool saved = editor::SavePlainText(
        m_state.masterConnection, m_campaignId, editor::ToStoredLineEnds(ui.txtPlainText->toPlainText()), &error);
    QApplication::restoreOverrideCursor();
    if (!saved) {
        ReportFailure(this, QStringLiteral("The plain text message could not be saved:"), error);
        return;
    }
    // The dialog closes only after a successful store, so on failure the edited text stays in the
    // box.
    accept();
}
