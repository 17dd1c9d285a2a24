/*
 * Edits one campaign's HTML message either in a visual HtmlEditor or as raw text, chosen by the
 * "Use HTML Only" check box. Page properties (HEAD, background, link colours) live in hidden
 * fields, and the surrounding markup those fields do not hold lives in m_kept. pageProperties
 * merges the two, and ComposeContent wraps the visual body with the result when the view is
 * switched or the message saved. load reads the message through LoadHtmlMessage; a failure is kept
 * in m_loadError and stops Save. Commands that the visual editor asks for (links, tables,
 * pictures, colours) are answered here with small dialogs, and the window's placement is loaded
 * when it is built and saved in done.
 */
#include "postvane/editor/frmHTMLEditor.h"

#include "common/core/Misc.h"
#include "common/core/SettingKeys.h"
#include "common/core/TextFile.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/ScreenFit.h"
#include "common/widgets/WindowPlacement.h"
#include "platform/db/Statement.h"
#include "platform/htmledit/CodeHighlighter.h"
#include "platform/htmledit/HtmlEditor.h"
#include "postvane/AppState.h"
#include "postvane/editor/MergeFields.h"
#include "postvane/editor/MessageImport.h"
#include "postvane/editor/MessagePictures.h"
#include "postvane/editor/PictureButton.h"
#include "postvane/editor/ReportFailure.h"
#include "postvane/editor/frmInsertMergeFields.h"
#include "postvane/editor/frmPageProperties.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Hidden holders of page property values, never shown in this window; pageProperties and SetDOM
// read them, and setPageProperties and ClearMessage write them.
QLineEdit* field(QWidget* parent, const char* name)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->hide();
    return box;
}

// The visual view as the merge-field picker's "HTML" target.
class VisualViewTarget final : public editor::MergeTarget
{
public:
    // The editor is held through a QPointer, so isAlive turns false once the widget is destroyed
    // instead of leaving a dangling pointer.
    explicit VisualViewTarget(htmledit::HtmlEditor* control)
        : m_control(control)
    {}
    void insertAtCaret(const QString& entry) override
    {
        m_control->insertAtCaret(entry);
        // Activates the editor's window after the insert, bringing it to the front again after the
        // picker.
        m_control->window()->activateWindow();
    }
    bool isAlive() const override { return !m_control.isNull(); }

private:
    QPointer<htmledit::HtmlEditor> m_control;
};

// A small dialog of the editor's commands; its rows come first, then addCommandButtons().
QDialog* commandDialog(QWidget* parent, const char* name, const QString& title, QFormLayout** form)
{
    // The callers own the dialog through unique_ptr, so it is deleted when the command returns
    // instead of staying a child of the editor.
    auto* dialog = new QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog->setObjectName(QLatin1String(name));
    dialog->setWindowTitle(title);
    *form = new QFormLayout(dialog);
    return dialog;
}

// OK and Cancel under the rows, made after them so that Tab reaches them last; the focus starts
// in `first`, the field the user came to fill.
void addCommandButtons(QDialog* dialog, QFormLayout* form, QWidget* first)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    form->addRow(buttons);
    first->setFocus();
}

// The campaign's name, read apart from its message: a message that is refused still shows whose it is.
std::optional<QString> campaignName(db::Connection& master, qint64 campaignId)
{
    // Bound as a parameter. No row gives nullopt, and load then leaves the title unset.
    db::Statement row(master, QStringLiteral("SELECT CampaignName FROM tblCampaigns WHERE CampaignID = ?"));
    row.bindAll({campaignId});
    if (!row.next())
        return std::nullopt;
    return row.text(0);
}

} // namespace

frmHTMLEditor::frmHTMLEditor(
    AppState& state, qint64 campaignId, QString path, std::function<void()> saved, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint)
    , m_state(state)
    , m_campaignId(campaignId)
    , m_path(std::move(path))
    , m_saved(std::move(saved))
{
    setObjectName(QStringLiteral("frmHTMLEditor"));
    setSizeGripEnabled(true);
    resize(800, 600);
    buildControls();
    // The saved placement is only loaded with a parent, since it is placed against the parent's
    // window. A failure is only traced.
    if (parent) {
        QString error;
        if (!placement::LoadFormPlacement(this, parent->window(), &error))
            TraceLog(error, true);
    }
    // A place kept from a larger screen, or the first size on a small one, gives way to the screen.
    fitOnScreen(this);
    // load runs after the placement, so the wait cursor and any error label appear in the window
    // as the user will see it.
    load();
}

frmHTMLEditor::~frmHTMLEditor() = default;

void frmHTMLEditor::buildControls()
{
    // Every control exists before layOutControls and connectControls use them. Both merge targets
    // are registered whichever view shows; applyView picks the name the picker uses.
    createCommandButtons();
    createViews();
    createBottomButtons();
    createPageFields();
    layOutControls();
    connectControls();
    editor::MergeTargets::set(QStringLiteral("HTML"), std::make_shared<VisualViewTarget>(ui.HTMLed1));
    editor::MergeTargets::set(QStringLiteral("HTMLNOWYSIWYG"), std::make_shared<editor::TextBoxTarget>(ui.txtHTML));
}

void frmHTMLEditor::createCommandButtons()
{
    ui.cmdInsertMergeFields = pictureButton(
        this, "cmdInsertMergeFields", QStringLiteral("Merge Fields"), QStringLiteral("Opens merge field list"));
    ui.cmdImport = pictureButton(
        this, "cmdImport", QStringLiteral("Import"), QStringLiteral("Browse to file to import into message body"));
    ui.cmdClearMessage =
        pictureButton(this, "cmdClearMessage", QStringLiteral("Clear"), QStringLiteral("Clear the message"));
    ui.cmdTemplates = pictureButton(
        this, "cmdTemplates", QStringLiteral("Templates"), QStringLiteral("Opens message template folder"));
    ui.loadError = new QLabel(this);
    ui.loadError->setObjectName(QStringLiteral("loadError"));
    ui.loadError->setWordWrap(true);
    ui.loadError->setStyleSheet(QStringLiteral("QLabel { color: #B00000; font-weight: bold; }"));
    ui.loadError->hide();
}

void frmHTMLEditor::createViews()
{
    ui.HTMLed1 = htmledit::createHtmlEditor(this);
    ui.HTMLed1->setObjectName(QStringLiteral("HTMLed1"));
    // The trailing slash makes the data folder's www directory the base itself, so relative
    // picture names resolve inside it rather than beside it.
    ui.HTMLed1->setBaseUrl(QUrl::fromLocalFile(m_state.dataPath() + QStringLiteral("/www/")));
    ui.txtHTML = new QPlainTextEdit(this);
    ui.txtHTML->setObjectName(QStringLiteral("txtHTML"));
    ui.txtHTML->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The highlighter is parented to the text box's document, which owns it.
    new htmledit::CodeHighlighter(ui.txtHTML->document());
    ui.txtHTML->hide();
    ui.optEditView = new QPushButton(QStringLiteral("Edit View"), this);
    ui.optEditView->setObjectName(QStringLiteral("optEditView"));
    ui.optEditView->setToolTip(QStringLiteral("Switch to edit view"));
    ui.optCodeView = new QPushButton(QStringLiteral("Code View"), this);
    ui.optCodeView->setObjectName(QStringLiteral("optCodeView"));
    ui.optCodeView->setToolTip(QStringLiteral("Switch to code view"));
    // Checkable and auto-exclusive, the pair acts like radio buttons.
    for (QPushButton* b : {ui.optEditView, ui.optCodeView}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        // The view that is on stands out.
        b->setStyleSheet(QStringLiteral("QPushButton:checked { font-weight: bold; background-color: palette(highlight);"
                                        " color: palette(highlighted-text); }"));
    }
    ui.optEditView->setChecked(true);
}

void frmHTMLEditor::createBottomButtons()
{
    ui.cmdPageProperties = pictureButton(this,
                                         "cmdPageProperties",
                                         QStringLiteral("Page Properties"),
                                         QStringLiteral("Edit page properties for this HTML document"),
                                         120);
    // Its clicked signal runs switchView; a setChecked from code does not emit clicked.
    ui.cbDisableWYSIWYG = new QCheckBox(QStringLiteral("Use HTML Only (Disable visual editor)"), this);
    ui.cbDisableWYSIWYG->setObjectName(QStringLiteral("cbDisableWYSIWYG"));
    ui.cmdCancel = pictureButton(
        this, "cmdCancel", QStringLiteral("Cancel"), QStringLiteral("Closes edit screen without saving changes"), 80);
    ui.cmdSave = pictureButton(
        this, "cmdSave", QStringLiteral("Save"), QStringLiteral("Closes edit screen and saves changes"), 80);
}

void frmHTMLEditor::createPageFields()
{
    // Hidden: the HEAD is edited through frmHEADEditor, which reads and writes this box.
    ui.txtHead = new QPlainTextEdit(this);
    ui.txtHead->setObjectName(QStringLiteral("txtHead"));
    ui.txtHead->hide();
    ui.txtBackgroundColor = field(this, "txtBackgroundColor");
    ui.txtBackground = field(this, "txtBackground");
    ui.cbBackgroundNoRepeat = new QCheckBox(this);
    ui.cbBackgroundNoRepeat->setObjectName(QStringLiteral("cbBackgroundNoRepeat"));
    ui.cbBackgroundNoRepeat->hide();
    ui.txtLink = field(this, "txtLink");
    ui.txtALink = field(this, "txtALink");
    ui.txtVLink = field(this, "txtVLink");
}

void frmHTMLEditor::layOutControls()
{
    auto* top = new QHBoxLayout;
    for (QWidget* w : {ui.cmdInsertMergeFields, ui.cmdImport, ui.cmdClearMessage, ui.cmdTemplates})
        top->addWidget(w);
    top->addStretch();
    auto* bottom = new QHBoxLayout;
    // No spacing, so the two view buttons sit together; the explicit gaps separate the groups.
    bottom->setSpacing(0);
    bottom->addWidget(ui.optEditView);
    bottom->addWidget(ui.optCodeView);
    bottom->addSpacing(12);
    bottom->addWidget(ui.cmdPageProperties);
    bottom->addSpacing(12);
    bottom->addWidget(ui.cbDisableWYSIWYG);
    bottom->addStretch();
    bottom->addWidget(ui.cmdCancel);
    bottom->addSpacing(6);
    bottom->addWidget(ui.cmdSave);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ui.loadError);
    // Both views get stretch 1, but applyView shows only one of them at a time.
    layout->addWidget(ui.HTMLed1, 1);
    layout->addWidget(ui.txtHTML, 1);
    layout->addLayout(bottom);
}

void frmHTMLEditor::connectControls()
{
    // The button ignores save's result; a failed save has already been reported and leaves the
    // window open.
    connect(ui.cmdSave, &CustomButton::Click, this, [this] { (void)save(); });
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    // Return and Space press a focused button; Return in the editor is the editor's.
    setDialogKeys(this, nullptr, nullptr);
    connect(ui.cmdClearMessage, &CustomButton::Click, this, &frmHTMLEditor::clearMessageAsked);
    connect(ui.cmdImport, &CustomButton::Click, this, &frmHTMLEditor::importFile);
    connect(ui.cmdTemplates, &CustomButton::Click, this, &frmHTMLEditor::templatesRequested);
    connect(ui.cmdInsertMergeFields, &CustomButton::Click, this, &frmHTMLEditor::openMergeFieldPicker);
    connect(ui.cmdPageProperties, &CustomButton::Click, this, &frmHTMLEditor::openPageProperties);
    connect(ui.cbDisableWYSIWYG, &QCheckBox::clicked, this, &frmHTMLEditor::switchView);
    for (QPushButton* b : {ui.optEditView, ui.optCodeView}) {
        const htmledit::View view = b == ui.optEditView ? htmledit::View::Edit : htmledit::View::Code;
        // The m_syncingViews guard skips this while viewChanged is setting the buttons from code.
        connect(b, &QPushButton::clicked, this, [this, view] {
            // A click on the view already shown changes nothing.
            if (m_syncingViews || ui.HTMLed1->view() == view)
                return;
            ui.HTMLed1->toggleView();
            ui.HTMLed1->setFocus();
        });
    }
    // Keeps the two buttons in step when the view is switched inside the editor itself.
    connect(ui.HTMLed1, &htmledit::HtmlEditor::viewChanged, this, &frmHTMLEditor::viewChanged);
    connect(ui.HTMLed1, &htmledit::HtmlEditor::commandRequested, this, &frmHTMLEditor::editorCommand);
}

void frmHTMLEditor::load()
{
    if (const std::optional<QString> name = campaignName(m_state.masterConnection, m_campaignId))
        setWindowTitle(QStringLiteral("HTML Editor - ") + *name);
    QString error;
    // The page is first read by the HTML library in a process of its own, which a page it cannot
    // read holds up to its time bound.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::optional<editor::HtmlMessage> message =
        editor::LoadHtmlMessage(m_state.masterConnection, m_campaignId, m_path, &error);
    QApplication::restoreOverrideCursor();
    if (!message) {
        // Shown in the window, and Save stays off: an empty window must not replace the message.
        TraceLog(error, true);
        m_loadError = error;
        ui.loadError->setText(QStringLiteral("The message could not be opened, so it cannot be saved here:\r\n") +
                              error);
        ui.loadError->show();
        ui.cmdSave->setEnabled(false);
        return;
    }
    // The visual view gets VisualDocument's form of the text, while the raw box gets the text
    // unchanged.
    ui.HTMLed1->setDocumentHtml(editor::VisualDocument(message->text));
    ui.txtHTML->setPlainText(message->text);
    if (message->fromFile) {
        // A message read from a file brings its page properties with it.
        SetHeaderTextBoxes(message->text);
    } else {
        // A legacy message brings its HEAD and the markup Save keeps, but no page properties.
        const editor::PageProperties read = editor::ReadPageProperties(message->text);
        editor::PageProperties page;
        page.head = read.head;
        page.doctype = read.doctype;
        page.htmlStartTag = read.htmlStartTag;
        page.htmlEndTag = read.htmlEndTag;
        page.afterHead = read.afterHead;
        page.bodyStyle = read.bodyStyle;
        page.bodyAttributes = read.bodyAttributes;
        page.beforeDoctype = read.beforeDoctype;
        page.beforeHtml = read.beforeHtml;
        page.afterBody = read.afterBody;
        page.afterHtml = read.afterHtml;
        setPageProperties(page);
    }
    // setChecked emits no clicked, so switchView does not run here; applyView sets the views
    // directly from the stored flag.
    ui.cbDisableWYSIWYG->setChecked(message->rawView);
    applyView(message->rawView);
    // Applies the background and link values, now in the fields, to the visual view.
    SetDOM();
    // A person who types as the window opens types into the message.
    if (message->rawView)
        ui.txtHTML->setFocus();
    else
        ui.HTMLed1->setFocus();
}

editor::PageProperties frmHTMLEditor::pageProperties() const
{
    // Starts from m_kept for the markup the fields do not hold, then takes HEAD, background and
    // link values from the fields.
    editor::PageProperties page = m_kept;
    page.head = ui.txtHead->toPlainText();
    page.backgroundColor = ui.txtBackgroundColor->text();
    page.background = ui.txtBackground->text();
    page.noRepeat = ui.cbBackgroundNoRepeat->isChecked();
    page.link = ui.txtLink->text();
    page.alink = ui.txtALink->text();
    page.vlink = ui.txtVLink->text();
    return page;
}

void frmHTMLEditor::setPageProperties(const editor::PageProperties& page)
{
    ui.txtHead->setPlainText(page.head);
    ui.txtBackgroundColor->setText(page.backgroundColor);
    ui.txtBackground->setText(page.background);
    ui.cbBackgroundNoRepeat->setChecked(page.noRepeat);
    ui.txtLink->setText(page.link);
    ui.txtALink->setText(page.alink);
    ui.txtVLink->setText(page.vlink);
    // m_kept is reset and refilled with the kept markup only; it never holds HEAD, background or
    // link values, which pageProperties takes from the fields.
    m_kept = {};
    m_kept.doctype = page.doctype;
    m_kept.htmlStartTag = page.htmlStartTag;
    m_kept.htmlEndTag = page.htmlEndTag;
    m_kept.afterHead = page.afterHead;
    m_kept.bodyStyle = page.bodyStyle;
    m_kept.bodyAttributes = page.bodyAttributes;
    m_kept.beforeDoctype = page.beforeDoctype;
    m_kept.beforeHtml = page.beforeHtml;
    m_kept.afterBody = page.afterBody;
    m_kept.afterHtml = page.afterHtml;
}

// Empties both views, every page field and m_kept, but does not change which view shows.
void frmHTMLEditor::ClearMessage()
{
    ui.HTMLed1->setDocumentHtml(QString());
    for (QLineEdit* box : {ui.txtALink, ui.txtBackground, ui.txtBackgroundColor})
        box->clear();
    ui.txtHead->clear();
    ui.txtLink->clear();
    ui.txtVLink->clear();
    ui.txtHTML->clear();
    m_kept = {};
}

// Sends the fields' background and link values to the visual view's body, so the preview matches
// what Save would write.
void frmHTMLEditor::SetDOM()
{
    const editor::PageProperties page = pageProperties();
    ui.HTMLed1->setBodyLook({page.backgroundColor, page.background, page.noRepeat, page.link, page.alink, page.vlink});
}

void frmHTMLEditor::SetHeaderTextBoxes(const QString& document)
{
    editor::PageProperties page = editor::ReadPageProperties(document);
    setPageProperties(page);
}

// Loads a whole document into both views, the page fields and the visual view's body look.
void frmHTMLEditor::replaceMessage(const QString& document)
{
    ClearMessage();
    ui.HTMLed1->setDocumentHtml(editor::VisualDocument(document));
    ui.txtHTML->setPlainText(document);
    SetHeaderTextBoxes(document);
    SetDOM();
}

void frmHTMLEditor::applyView(bool raw)
{
    // The view buttons switch the visual editor's own views, so they are hidden with it in raw
    // mode; the merge target follows the view that shows.
    ui.txtHTML->setVisible(raw);
    ui.HTMLed1->setVisible(!raw);
    ui.optEditView->setVisible(!raw);
    ui.optCodeView->setVisible(!raw);
    m_mergeFieldTarget = raw ? QStringLiteral("HTMLNOWYSIWYG") : QStringLiteral("HTML");
}

// Runs on a user click, when the box already shows the new state.
void frmHTMLEditor::switchView()
{
    const bool raw = ui.cbDisableWYSIWYG->isChecked();
    if (raw) {
        // The raw box gets the document as the visual view's Save would write it.
        const std::optional<QString> body = ui.HTMLed1->documentHtml();
        // With no body from the visual editor, the box is unchecked again and the visual view
        // stays, so nothing is lost.
        if (!body) {
            ui.cbDisableWYSIWYG->setChecked(false);
            ReportFailure(this,
                          QStringLiteral("The view could not be switched:"),
                          QStringLiteral("The visual editor did not answer."));
            return;
        }
        ui.txtHTML->setPlainText(editor::ComposeContent(pageProperties(), *body));
    } else {
        // The visual view gets the raw text, its HEAD and page properties into the fields.
        const QString text = ui.txtHTML->toPlainText();
        // The raw text may have changed its HEAD or body attributes, so the fields and body look
        // are read again from it.
        ui.HTMLed1->setDocumentHtml(editor::VisualDocument(text));
        SetHeaderTextBoxes(text);
        SetDOM();
    }
    applyView(raw);
}

// Raw mode gives the box's text as is. The visual view gives its body wrapped in the page
// properties, or nullopt when it gives no body.
std::optional<QString> frmHTMLEditor::messageText()
{
    if (ui.cbDisableWYSIWYG->isChecked())
        return ui.txtHTML->toPlainText();
    const std::optional<QString> body = ui.HTMLed1->documentHtml();
    if (!body)
        return std::nullopt;
    return editor::ComposeContent(pageProperties(), *body);
}

bool frmHTMLEditor::save()
{
    // Refuses for as long as the message could not be read, so an empty window never replaces it.
    if (!m_loadError.isEmpty()) {
        ReportFailure(this, QStringLiteral("The HTML message could not be saved:"), m_loadError);
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const std::optional<QString> text = messageText();
    // Without message text, the save is not tried and ok is false.
    const bool ok =
        text && editor::SaveHtmlMessage(
                    m_state.masterConnection, m_campaignId, m_path, *text, ui.cbDisableWYSIWYG->isChecked(), &error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        // The old file and the row are as they were; the message stays here to be saved again.
        ReportFailure(this,
                      QStringLiteral("The HTML message could not be saved:"),
                      text ? error
                           : QStringLiteral("The visual editor did not hand back the whole message; "
                                            "the stored message was left as it was."));
        return false;
    }
    // The callback runs only after a successful save, before the dialog closes.
    if (m_saved)
        m_saved();
    accept();
    return true;
}

void frmHTMLEditor::clearMessageAsked()
{
    if (Prompt::question(this,
                         QStringLiteral("Warning"),
                         QStringLiteral("You are sure you want to clear the message?")) != QMessageBox::Yes)
        return;
    ClearMessage();
    // The focus goes to whichever view is showing.
    if (ui.HTMLed1->isVisible())
        ui.HTMLed1->setFocus();
    if (ui.txtHTML->isVisible())
        ui.txtHTML->setFocus();
}

void frmHTMLEditor::importFile()
{
    const std::optional<QString> chosen = editor::ChooseMessageImport(
        this,
        core::userkey::htmlEditorImportPath,
        QStringLiteral("HTML (*.html,*.htm) (*.htm *.html);;Text (*.txt) (*.txt);;All (*)"));
    if (!chosen)
        return;
    QString error;
    // A read failure is shown as a problem with the HTML code; the actual error goes only to the
    // trace log.
    const std::optional<QStringList> lines = ReadTextLines(*chosen, &error);
    if (!lines) {
        Prompt::message(this,
                        QStringLiteral("There is a problem with your HTML code.  Please check your source document "
                                       "for errors."),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("HTML Code Problem"));
        TraceLog(error, true);
        return;
    }
    QString text;
    // Each line is preceded by CR LF, so lines "a" and "b" become CR LF "a" CR LF "b", with a line
    // break at the start and none at the end.
    for (const QString& line : *lines)
        text += QStringLiteral("\r\n") + line;
    replaceMessage(text);
}

void frmHTMLEditor::openPageProperties()
{
    // The page properties dialog works on this editor. SetDOM runs afterwards whatever the result,
    // so the body look shows the fields' current values.
    frmPageProperties dialog(*this, m_campaignId, this);
    dialog.exec();
    SetDOM();
}

void frmHTMLEditor::openMergeFieldPicker()
{
    // The target name was set by applyView: the visual view, or the raw box in raw mode.
    frmInsertMergeFields picker(m_state, m_mergeFieldTarget, this);
    picker.exec();
}

void frmHTMLEditor::viewChanged(int view)
{
    // The guard stays set while the buttons are checked from code, so their handlers do not toggle
    // the editor again.
    m_syncingViews = true;
    if (view == int(htmledit::View::Code))
        ui.optCodeView->setChecked(true);
    else if (view == int(htmledit::View::Edit))
        ui.optEditView->setChecked(true);
    m_syncingViews = false;
}

// Commands named in the table are run here and marked handled; any other name leaves *handled
// untouched for the editor to deal with.
void frmHTMLEditor::editorCommand(const QString& name, bool* handled)
{
    // clang-format off
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"RemoteImage", [this] { const std::optional<QString> url = Prompt::input(this, QStringLiteral("Enter the url of the image"), QStringLiteral("Insert Image From URL"), QStringLiteral("http://")); if (url && !url->isEmpty()) ui.HTMLed1->insertImage(*url); }},
        {"PictureFile", [this] { insertPictureFile(); }},
        {"CreateLink", [this] { editLink(); }},
        {"InsertTable", [this] { insertTable(); }},
        {"ForeColor", [this] { chooseColour(false); }},
        {"BackColor", [this] { chooseColour(true); }},
    };
    // clang-format on
    for (const auto& [command, run] : commands) {
        if (name == QLatin1String(command)) {
            *handled = true;
            run();
            return;
        }
    }
}

void frmHTMLEditor::insertPictureFile()
{
    const std::optional<QString> file =
        Prompt::openFileName(this,
                             QStringLiteral("Insert Picture"),
                             QString(),
                             QStringLiteral("Pictures (*.png *.jpg *.jpeg *.gif *.bmp *.webp);;All (*)"));
    if (!file)
        return;
    QString error;
    // The picture is taken into the data folder's www directory, and the returned reference, not
    // the chosen path, goes into the message.
    const std::optional<QString> reference = editor::TakePictureIntoWww(m_state.dataPath(), *file, &error);
    if (!reference) {
        ReportFailure(this, QStringLiteral("The picture could not be inserted:"), error);
        return;
    }
    ui.HTMLed1->insertImage(*reference);
}

void frmHTMLEditor::editLink()
{
    const htmledit::Link current = ui.HTMLed1->selectedLink();
    QFormLayout* form = nullptr;
    std::unique_ptr<QDialog> dialog(commandDialog(this, "LinkDialog", QStringLiteral("Link"), &form));
    // The address may be a merge field ({UNSUBSCRIBE}, or a web address holding fields): it is
    // taken as typed.
    auto* address = new QComboBox(dialog.get());
    address->setObjectName(QStringLiteral("cboAddress"));
    address->setEditable(true);
    // NoInsert keeps typed addresses out of the list; currentText still returns what was typed.
    address->setInsertPolicy(QComboBox::NoInsert);
    address->addItem(QStringLiteral("{UNSUBSCRIBE}"));
    // {UNSUBSCRIBE} comes first, and the merge entries skip it so that it appears only once.
    for (const QString& entry : editor::MergeFieldEntries(QStringLiteral("HTML")))
        if (entry != QLatin1String("{UNSUBSCRIBE}"))
            address->addItem(entry);
    address->setEditText(current.address.isEmpty() ? QStringLiteral("http://") : current.address);
    auto* text = new QLineEdit(current.text, dialog.get());
    text->setObjectName(QStringLiteral("txtText"));
    form->addRow(QStringLiteral("Address:"), address);
    form->addRow(QStringLiteral("Text:"), text);
    form->addRow(new QLabel(QStringLiteral("An empty address removes the link."), dialog.get()));
    addCommandButtons(dialog.get(), form, address);
    if (dialog->exec() != QDialog::Accepted)
        return;
    QString target = address->currentText().trimmed();
    if (target == QLatin1String("http://"))
        target.clear();
    ui.HTMLed1->setLink({target, text->text()});
}

void frmHTMLEditor::insertTable()
{
    QFormLayout* form = nullptr;
    std::unique_ptr<QDialog> dialog(commandDialog(this, "TableDialog", QStringLiteral("Insert Table"), &form));
    // Each spin box allows 1 up to `most` and starts at 2, so the default table is 2 by 2, with at
    // most 100 rows and 20 columns.
    const auto spin = [&](const char* name, int most) {
        auto* box = new QSpinBox(dialog.get());
        box->setObjectName(QLatin1String(name));
        box->setRange(1, most);
        box->setValue(2);
        return box;
    };
    QSpinBox* rows = spin("spnRows", 100);
    QSpinBox* columns = spin("spnColumns", 20);
    form->addRow(QStringLiteral("Rows:"), rows);
    form->addRow(QStringLiteral("Columns:"), columns);
    addCommandButtons(dialog.get(), form, rows);
    if (dialog->exec() == QDialog::Accepted)
        ui.HTMLed1->insertTable(rows->value(), columns->value());
}

void frmHTMLEditor::chooseColour(bool background)
{
    // The picker starts from yellow for a background and black for text; colour->name() passes the
    // choice on as "#rrggbb".
    const std::optional<QColor> colour =
        Prompt::colour(this,
                       background ? QColor(Qt::yellow) : QColor(Qt::black),
                       background ? QStringLiteral("Background Colour") : QStringLiteral("Text Colour"));
    if (colour && colour->isValid())
        ui.HTMLed1->setColour(background ? htmledit::ColourTarget::Background : htmledit::ColourTarget::Text,
                              colour->name());
}

void frmHTMLEditor::done(int result)
{
    // Both accept and reject end in done, so the placement is saved however the window closes.
    placement::SaveFormPlacement(this);
    QDialog::done(result);
}
