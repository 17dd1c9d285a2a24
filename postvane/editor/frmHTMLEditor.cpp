#include "postvane/editor/frmHTMLEditor.h"

#include "common/core/Misc.h"
#include "common/core/TextFile.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "platform/htmledit/HtmlEditor.h"
#include "postvane/AppState.h"
#include "postvane/editor/MergeFields.h"
#include "postvane/editor/MessageImport.h"
#include "postvane/editor/PictureButton.h"
#include "postvane/editor/ReportFailure.h"
#include "postvane/editor/frmInsertMergeFields.h"
#include "postvane/editor/frmPageProperties.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {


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
    explicit VisualViewTarget(htmledit::HtmlEditor* control)
        : m_control(control)
    {}
    void insertAtCaret(const QString& entry) override
    {
        m_control->insertAtCaret(entry);
        m_control->window()->activateWindow();
    }
    bool isAlive() const override { return !m_control.isNull(); }

private:
    QPointer<htmledit::HtmlEditor> m_control;
};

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
    if (parent) {
        QString error;
        if (!placement::LoadFormPlacement(this, parent->window(), &error))
            TraceLog(error, true);
    }
    load();
}

frmHTMLEditor::~frmHTMLEditor() = default;

void frmHTMLEditor::buildControls()
{
    ui.cmdInsertMergeFields = pictureButton(
        this, "cmdInsertMergeFields", QStringLiteral("Merge Fields"), QStringLiteral("Opens merge field list"));
    ui.cmdImport = pictureButton(
        this, "cmdImport", QStringLiteral("Import"), QStringLiteral("Browse to file to import into message body"));
    ui.cmdClearMessage =
        pictureButton(this, "cmdClearMessage", QStringLiteral("Clear"), QStringLiteral("Clear the message"));
    ui.cmdTemplates = pictureButton(
        this, "cmdTemplates", QStringLiteral("Templates"), QStringLiteral("Opens message template folder"));
    ui.HTMLed1 = htmledit::createHtmlEditor(this);
    ui.HTMLed1->setObjectName(QStringLiteral("HTMLed1"));
    ui.HTMLed1->setBaseUrl(QUrl::fromLocalFile(m_state.dataPath() + QStringLiteral("/www/")));
    ui.txtHTML = new QPlainTextEdit(this);
    ui.txtHTML->setObjectName(QStringLiteral("txtHTML"));
    ui.txtHTML->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui.txtHTML->hide();
    ui.optEditView = new QPushButton(QStringLiteral("Edit View"), this);
    ui.optEditView->setObjectName(QStringLiteral("optEditView"));
    ui.optEditView->setToolTip(QStringLiteral("Switch to edit view"));
    ui.optCodeView = new QPushButton(QStringLiteral("Code View"), this);
    ui.optCodeView->setObjectName(QStringLiteral("optCodeView"));
    ui.optCodeView->setToolTip(QStringLiteral("Switch to code view"));
    for (QPushButton* b : {ui.optEditView, ui.optCodeView}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
    }
    ui.optEditView->setChecked(true);
    ui.cmdPageProperties = pictureButton(this,
                                         "cmdPageProperties",
                                         QStringLiteral("Page Properties"),
                                         QStringLiteral("Edit page properties for this HTML document"),
                                         120);
    ui.cbDisableWYSIWYG = new QCheckBox(QStringLiteral("Use HTML Only (Disable visual editor)"), this);
    ui.cbDisableWYSIWYG->setObjectName(QStringLiteral("cbDisableWYSIWYG"));
    ui.cmdCancel = pictureButton(
        this, "cmdCancel", QStringLiteral("Cancel"), QStringLiteral("Closes edit screen without saving changes"), 80);
    ui.cmdSave = pictureButton(
        this, "cmdSave", QStringLiteral("Save"), QStringLiteral("Closes edit screen and saves changes"), 80);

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

    auto* top = new QHBoxLayout;
    for (QWidget* w : {ui.cmdInsertMergeFields, ui.cmdImport, ui.cmdClearMessage, ui.cmdTemplates})
        top->addWidget(w);
    top->addStretch();
    auto* bottom = new QHBoxLayout;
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
    layout->addWidget(ui.HTMLed1, 1);
    layout->addWidget(ui.txtHTML, 1);
    layout->addLayout(bottom);

    connect(ui.cmdSave, &CustomButton::Click, this, [this] { (void)save(); });
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    connect(ui.cmdClearMessage, &CustomButton::Click, this, &frmHTMLEditor::clearMessageAsked);
    connect(ui.cmdImport, &CustomButton::Click, this, &frmHTMLEditor::importFile);
    connect(ui.cmdTemplates, &CustomButton::Click, this, &frmHTMLEditor::templatesRequested);
    connect(ui.cmdInsertMergeFields, &CustomButton::Click, this, &frmHTMLEditor::openMergeFieldPicker);
    connect(ui.cmdPageProperties, &CustomButton::Click, this, &frmHTMLEditor::openPageProperties);
    connect(ui.cbDisableWYSIWYG, &QCheckBox::clicked, this, &frmHTMLEditor::switchView);
    for (QPushButton* b : {ui.optEditView, ui.optCodeView}) {
        const htmledit::View view = b == ui.optEditView ? htmledit::View::Edit : htmledit::View::Code;
        connect(b, &QPushButton::clicked, this, [this, view] {
            // A click on the view already shown changes nothing.
            if (m_syncingViews || ui.HTMLed1->view() == view)
                return;
            ui.HTMLed1->toggleView();
            ui.HTMLed1->setFocus();
        });
    }
    connect(ui.HTMLed1, &htmledit::HtmlEditor::viewChanged, this, &frmHTMLEditor::viewChanged);
    connect(ui.HTMLed1, &htmledit::HtmlEditor::commandRequested, this, &frmHTMLEditor::remoteImage);

    editor::MergeTargets::set(QStringLiteral("HTML"), std::make_shared<VisualViewTarget>(ui.HTMLed1));
    editor::MergeTargets::set(QStringLiteral("HTMLNOWYSIWYG"), std::make_shared<editor::TextBoxTarget>(ui.txtHTML));
}

void frmHTMLEditor::load()
{
    QString error;
    const std::optional<editor::HtmlMessage> message =
        editor::LoadHtmlMessage(m_state.masterConnection, m_campaignId, m_path, &error);
    if (!message) {
        TraceLog(error, true);
        return;
    }
    setWindowTitle(QStringLiteral("HTML Editor - ") + message->campaignName);
    ui.HTMLed1->setDocumentHtml(message->text);
    ui.txtHTML->setPlainText(message->text);
    if (message->fromFile)
        SetHeaderTextBoxes(message->text);
    else
        ui.txtHead->setPlainText(
            TrimLineBreaks(TextBetween(message->text, QStringLiteral("<HEAD>"), QStringLiteral("</HEAD>"))));
    ui.cbDisableWYSIWYG->setChecked(message->rawView);
    applyView(message->rawView);
    SetDOM();
}

editor::PageProperties frmHTMLEditor::pageProperties() const
{
    return {ui.txtHead->toPlainText(),
            ui.txtBackgroundColor->text(),
            ui.txtBackground->text(),
            ui.cbBackgroundNoRepeat->isChecked(),
            ui.txtLink->text(),
            ui.txtALink->text(),
            ui.txtVLink->text()};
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
}

void frmHTMLEditor::ClearMessage()
{
    ui.HTMLed1->setDocumentHtml(QString());
    for (QLineEdit* box : {ui.txtALink, ui.txtBackground, ui.txtBackgroundColor})
        box->clear();
    ui.txtHead->clear();
    ui.txtLink->clear();
    ui.txtVLink->clear();
    ui.txtHTML->clear();
}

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

void frmHTMLEditor::replaceMessage(const QString& document)
{
    ClearMessage();
    ui.HTMLed1->setDocumentHtml(document);
    ui.txtHTML->setPlainText(document);
    SetHeaderTextBoxes(document);
    SetDOM();
}

void frmHTMLEditor::applyView(bool raw)
{
    ui.txtHTML->setVisible(raw);
    ui.HTMLed1->setVisible(!raw);
    ui.optEditView->setVisible(!raw);
    ui.optCodeView->setVisible(!raw);
    m_state.mergeFieldTarget = raw ? QStringLiteral("HTMLNOWYSIWYG") : QStringLiteral("HTML");
}

void frmHTMLEditor::switchView()
{
    const bool raw = ui.cbDisableWYSIWYG->isChecked();
    if (raw) {
        // The raw box gets the document as the visual view's Save would write it.
        const std::optional<QString> body = ui.HTMLed1->documentHtml();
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
        ui.HTMLed1->setDocumentHtml(text);
        SetHeaderTextBoxes(text);
        SetDOM();
    }
    applyView(raw);
}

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
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const std::optional<QString> text = messageText();
    const bool ok =
        text && editor::SaveHtmlMessage(
                    m_state.masterConnection, m_campaignId, m_path, *text, ui.cbDisableWYSIWYG->isChecked(), &error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        // The old file and the row are as they were; the message stays here to be saved again.
        ReportFailure(this,
                      QStringLiteral("The HTML message could not be saved:"),
                      text ? error : QStringLiteral("The visual editor did not answer."));
        return false;
    }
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
    if (ui.HTMLed1->isVisible())
        ui.HTMLed1->setFocus();
    if (ui.txtHTML->isVisible())
        ui.txtHTML->setFocus();
}

void frmHTMLEditor::importFile()
{
    const std::optional<QString> chosen = editor::ChooseMessageImport(
        this,
        QStringLiteral("HTMLEditorImport/Path"),
        QStringLiteral("HTML (*.html,*.htm) (*.htm *.html);;Text (*.txt) (*.txt);;All (*)"));
    if (!chosen)
        return;
    QString error;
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
    for (const QString& line : *lines)
        text += QStringLiteral("\r\n") + line;
    replaceMessage(text);
}

void frmHTMLEditor::openPageProperties()
{
    frmPageProperties dialog(*this, m_campaignId, this);
    dialog.exec();
    SetDOM();
}

void frmHTMLEditor::openMergeFieldPicker()
{
    frmInsertMergeFields picker(m_state, this);
    picker.exec();
}

void frmHTMLEditor::viewChanged(int view)
{
    m_syncingViews = true;
    if (view == int(htmledit::View::Code))
        ui.optCodeView->setChecked(true);
    else if (view == int(htmledit::View::Edit))
        ui.optEditView->setChecked(true);
    m_syncingViews = false;
}

void frmHTMLEditor::remoteImage(const QString& name, bool* handled)
{
    if (name != QLatin1String("RemoteImage"))
        return;
    const std::optional<QString> url = Prompt::input(this,
                                                     QStringLiteral("Enter the url of the image"),
                                                     QStringLiteral("Insert Image From URL"),
                                                     QStringLiteral("http://"));
    if (url && !url->isEmpty())
        ui.HTMLed1->insertImage(*url);
    *handled = true;
}

void frmHTMLEditor::done(int result)
{
    placement::SaveFormPlacement(this);
    QDialog::done(result);
}
