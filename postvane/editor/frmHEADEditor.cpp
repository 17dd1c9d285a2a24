/*
 * A modal editor for the HEAD text that frmHTMLEditor keeps in its hidden txtHead box. It works on
 * its own copy in an unwrapped, resizable box. Save writes the copy back into the editor's box and
 * accepts, while Cancel rejects and leaves the editor's text as it was. Nothing is stored from
 * here: the HTML editor's pageProperties reads txtHead when that editor composes and saves.
 */
#include "postvane/editor/frmHEADEditor.h"

#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "postvane/editor/PictureButton.h"
#include "postvane/editor/frmHTMLEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

frmHEADEditor::frmHEADEditor(frmHTMLEditor& editor, qint64 campaignId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint)
    , m_editor(editor)
{
    setObjectName(QStringLiteral("frmHEADEditor"));
    // The campaign ID is shown in the title; the dialog uses it for nothing else.
    setWindowTitle(QStringLiteral("HEAD Editor - ") + QString::number(campaignId));
    setSizeGripEnabled(true);
    resize(600, 400);
    auto* title = new QLabel(QStringLiteral("<b>HEAD Section Edit</b>"), this);
    ui.txtHead = new QPlainTextEdit(this);
    ui.txtHead->setObjectName(QStringLiteral("txtHead"));
    ui.txtHead->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The text is copied once, when the dialog is built.
    ui.txtHead->setPlainText(editor.ui.txtHead->toPlainText());
    auto* note = new QLabel(QStringLiteral("Note: Styles will not be applied in the editor itself, and will not "
                                           "display until you return to the preview"),
                            this);
    note->setWordWrap(true);
    ui.cmdCancel = pictureButton(
        this, "cmdCancel", QStringLiteral("Cancel"), QStringLiteral("Closes edit screen without saving changes"));
    ui.cmdSave =
        pictureButton(this, "cmdSave", QStringLiteral("Save"), QStringLiteral("Closes edit screen and saves changes"));

    auto* buttons = ButtonRow({ui.cmdCancel, ui.cmdSave});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(ui.txtHead, 1);
    layout->addWidget(note);
    layout->addLayout(buttons);

    connect(ui.cmdSave, &CustomButton::Click, this, &frmHEADEditor::save);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdSave, ui.cmdCancel);
}

void frmHEADEditor::save()
{
    // Written back before accept(), so the HTML editor holds the new HEAD by the time the dialog's
    // exec returns.
    m_editor.ui.txtHead->setPlainText(ui.txtHead->toPlainText());
    accept();
}
