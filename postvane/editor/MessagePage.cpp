/*
 * Builds the campaign editor's message page in a fixed order (create, lay out, tab order, connect)
 * and keeps the visibility of its controls in step with the two switches. m_currentHtmlFile is the
 * shared state: applyMessageSourceRule sets it to the typed HTML file or the campaign's content
 * file, and the preview and all three editors read it. It stays empty until that rule first runs.
 * Browse dialogs remember their folder in QSettings per key. The subject box is registered as the
 * "SUBJECT" merge target; the page only signals the window to open the picker.
 */
#include "postvane/editor/MessagePage.h"

#include "common/core/Misc.h"
#include "common/core/SettingKeys.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "platform/htmledit/HtmlPreview.h"
#include "postvane/AppState.h"
#include "postvane/editor/MergeFields.h"
#include "postvane/editor/PictureButton.h"
#include "postvane/editor/ReportFailure.h"
#include "postvane/editor/frmHTMLEditor.h"
#include "postvane/editor/frmPlainTextEditor.h"
#include "postvane/editor/frmTemplates.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QLineEdit* textBox(QWidget* parent, const char* name, int maxLength = 0)
{
    // A maxLength of 0 leaves QLineEdit's own limit in place; the two message-file boxes pass
    // none.
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    if (maxLength > 0)
        box->setMaxLength(maxLength);
    return box;
}

QLabel* label(QWidget* parent, const QString& text, const char* name = nullptr)
{
    auto* l = new QLabel(text, parent);
    // Only labels that the rules show or hide get an object name; the static captions stay
    // unnamed.
    if (name)
        l->setObjectName(QLatin1String(name));
    return l;
}

QLabel* note(QWidget* parent, const QString& text)
{
    QLabel* l = label(parent, text);
    l->setStyleSheet(QStringLiteral("color: #c00000;"));
    return l;
}

// An ordinary file, not a folder; hidden files do not count, as the directory lookup skipped them.
bool isPlainFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && !info.isHidden();
}

} // namespace

MessagePage::MessagePage(AppState& state, qint64 campaignId, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_campaignId(campaignId)
{
    setObjectName(QStringLiteral("MessagePage"));
    // The controls must exist before the subject box is registered below, as ui.txtSubject is null
    // until buildControls runs.
    buildControls();
    // Registering under "SUBJECT" replaces any earlier entry of that name; the QPointer inside
    // TextBoxTarget lets find() drop it once this page's box is destroyed.
    editor::MergeTargets::set(QStringLiteral("SUBJECT"), std::make_shared<editor::TextBoxTarget>(ui.txtSubject));
}

void MessagePage::buildControls()
{
    // Each later step uses the ui pointers filled by createControls, so it must run first.
    createControls();
    layOutControls();
    orderTabs();
    connectControls();
}

void MessagePage::createControls()
{
    // 255 caps the sender, address, attachment and subject boxes; the two message-file boxes get
    // no cap here.
    ui.txtFromName = textBox(this, "txtFromName", 255);
    ui.txtFromName->setToolTip(
        QStringLiteral("Enter the From Name as you want it to appear in the From Field of the outgoing email"));
    ui.cbIncludeFriendlyName = new QCheckBox(QStringLiteral("Include full name in email address"), this);
    ui.cbIncludeFriendlyName->setObjectName(QStringLiteral("cbIncludeFriendlyName"));
    ui.txtFrom = textBox(this, "txtFrom", 255);
    ui.txtFrom->setToolTip(QStringLiteral("Enter the email address"));
    ui.txtReplyTo = textBox(this, "txtReplyTo", 255);
    ui.txtReplyTo->setToolTip(QStringLiteral("Enter an email address to where replies will be sent."));
    ui.txtAttachment = textBox(this, "txtAttachment", 255);
    ui.cmdBrowseAttachment = pictureButton(
        this, "cmdBrowseAttachment", QStringLiteral("Browse..."), QStringLiteral("Browse to file to attach"), 80);
    ui.cmdInsertMergeFields = pictureButton(this,
                                            "cmdInsertMergeFields",
                                            QStringLiteral("Insert Merge Field"),
                                            QStringLiteral("Opens merge field list to insert into subject line"),
                                            130);
    ui.txtSubject = textBox(this, "txtSubject", 255);
    ui.cbUseFilesForMessageBodies = new QCheckBox(QStringLiteral("Use Files For Message Bodies"), this);
    ui.cbUseFilesForMessageBodies->setObjectName(QStringLiteral("cbUseFilesForMessageBodies"));
    ui.optPlainText = new QCheckBox(QStringLiteral("Enable Plain Text Only"), this);
    ui.optPlainText->setObjectName(QStringLiteral("optPlainText"));
    ui.cmdEditPlainText = pictureButton(this,
                                        "cmdEditPlainText",
                                        QStringLiteral("Edit Plain Text Message"),
                                        QStringLiteral("Edit the plain text using the built-in editor"),
                                        160);
    ui.lblHTMLPreview = label(this, QStringLiteral("<b>HTML Message Preview</b>"), "lblHTMLPreview");
    ui.cmdRefreshPreview = pictureButton(
        this, "cmdRefreshPreview", QStringLiteral("Refresh"), QStringLiteral("Refresh the html preview below"), 80);
    ui.cmdEditHTML = pictureButton(this,
                                   "cmdEditHTML",
                                   QStringLiteral("Edit HTML Message"),
                                   QStringLiteral("Edit the HTML using the built-in editor"),
                                   140);
    ui.cmdExternalEditor = pictureButton(this,
                                         "cmdExternalEditor",
                                         QStringLiteral("Use External Editor"),
                                         QStringLiteral("Allows editing using an external editor"),
                                         140);
    ui.lblHTMLMessageFile = label(this, QStringLiteral("HTML Message File:"), "lblHTMLMessageFile");
    ui.txtHTMLMessageFile = textBox(this, "txtHTMLMessageFile");
    ui.cmdHTMLMessageFileBrowse = pictureButton(
        this, "cmdHTMLMessageFileBrowse", QStringLiteral("Browse..."), QStringLiteral("Browse to the HTML file"), 80);
    ui.lblPlaintextMessageFile = label(this, QStringLiteral("Plain Text Message File:"), "lblPlaintextMessageFile");
    ui.txtPlainTextMessageFile = textBox(this, "txtPlainTextMessageFile");
    ui.cmdPlainTextMessageFileBrowse = pictureButton(this,
                                                     "cmdPlainTextMessageFileBrowse",
                                                     QStringLiteral("Browse..."),
                                                     QStringLiteral("Browse to the plain text file"),
                                                     80);
    ui.WebBrowser1 = new htmledit::HtmlPreview(m_state.services.webEngine, this);
    ui.WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    ui.WebBrowser1->setMinimumHeight(160);
}

void MessagePage::layOutControls()
{
    // Four rows of caption, box and hint or button; column 3 is used only by the friendly-name
    // check box.
    auto* grid = new QGridLayout;
    grid->addWidget(label(this, QStringLiteral("From Name:")), 0, 0);
    grid->addWidget(ui.txtFromName, 0, 1);
    grid->addWidget(note(this, QStringLiteral("(ie: Joe Smith)")), 0, 2);
    grid->addWidget(label(this, QStringLiteral("From Address:")), 1, 0);
    grid->addWidget(ui.txtFrom, 1, 1);
    grid->addWidget(note(this, QStringLiteral("(ie: joe@example.com)")), 1, 2);
    // Beside the address it shapes, so Tab meets it right after the address.
    grid->addWidget(ui.cbIncludeFriendlyName, 1, 3);
    grid->addWidget(label(this, QStringLiteral("Reply-To:")), 2, 0);
    grid->addWidget(ui.txtReplyTo, 2, 1);
    grid->addWidget(note(this, QStringLiteral("(Optional)")), 2, 2);
    grid->addWidget(label(this, QStringLiteral("Attachment:")), 3, 0);
    grid->addWidget(ui.txtAttachment, 3, 1);
    grid->addWidget(ui.cmdBrowseAttachment, 3, 2);

    auto* subjectRow = new QHBoxLayout;
    subjectRow->addWidget(label(this, QStringLiteral("<b>Subject:</b>")));
    subjectRow->addWidget(ui.cmdInsertMergeFields);
    subjectRow->addStretch();

    auto* switches = new QHBoxLayout;
    switches->addWidget(label(this, QStringLiteral("<b>Message</b>")));
    switches->addWidget(ui.cbUseFilesForMessageBodies);
    switches->addWidget(ui.optPlainText);
    switches->addStretch();
    auto* editors = new QHBoxLayout;
    editors->addWidget(ui.cmdEditHTML);
    editors->addWidget(ui.cmdEditPlainText);
    editors->addWidget(ui.cmdExternalEditor);
    editors->addStretch();

    auto* files = new QGridLayout;
    files->addWidget(ui.lblHTMLMessageFile, 0, 0);
    files->addWidget(ui.txtHTMLMessageFile, 0, 1);
    files->addWidget(ui.cmdHTMLMessageFileBrowse, 0, 2);
    files->addWidget(ui.lblPlaintextMessageFile, 1, 0);
    files->addWidget(ui.txtPlainTextMessageFile, 1, 1);
    files->addWidget(ui.cmdPlainTextMessageFileBrowse, 1, 2);

    auto* previewRow = new QHBoxLayout;
    previewRow->addWidget(ui.lblHTMLPreview);
    previewRow->addWidget(ui.cmdRefreshPreview);
    previewRow->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(subjectRow);
    layout->addWidget(ui.txtSubject);
    layout->addLayout(switches);
    layout->addLayout(editors);
    layout->addLayout(files);
    layout->addLayout(previewRow);
    // The preview gets stretch 1, so it takes all spare height while the rows above keep their
    // natural size.
    layout->addWidget(ui.WebBrowser1, 1);
}

void MessagePage::orderTabs()
{
    // Tab follows the screen: row by row, left to right.
    const QList<QWidget*> tabOrder{ui.txtFromName,
                                   ui.txtFrom,
                                   ui.cbIncludeFriendlyName,
                                   ui.txtReplyTo,
                                   ui.txtAttachment,
                                   ui.cmdBrowseAttachment,
                                   ui.cmdInsertMergeFields,
                                   ui.txtSubject,
                                   ui.cbUseFilesForMessageBodies,
                                   ui.optPlainText,
                                   ui.cmdEditHTML,
                                   ui.cmdEditPlainText,
                                   ui.cmdExternalEditor,
                                   ui.txtHTMLMessageFile,
                                   ui.cmdHTMLMessageFileBrowse,
                                   ui.txtPlainTextMessageFile,
                                   ui.cmdPlainTextMessageFileBrowse,
                                   ui.cmdRefreshPreview};
    // Chains neighbours pairwise: each setTabOrder(a, b) puts b straight after a, so the 18
    // widgets need 17 calls.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));
}

void MessagePage::connectControls()
{
    // clicked fires on user clicks but not on setChecked, so loading a campaign row does not run
    // the rules by itself.
    connect(ui.cbUseFilesForMessageBodies, &QCheckBox::clicked, this, &MessagePage::applyMessageSourceRule);
    connect(ui.optPlainText, &QCheckBox::clicked, this, &MessagePage::applyPlainTextRule);
    connect(ui.cmdBrowseAttachment, &CustomButton::Click, this, &MessagePage::browseAttachment);
    // Refresh goes straight to the preview's reload, without running UpdateHTMLPreview.
    connect(ui.cmdRefreshPreview, &CustomButton::Click, ui.WebBrowser1, &htmledit::HtmlPreview::reload);
    connect(ui.cmdEditHTML, &CustomButton::Click, this, &MessagePage::editHtml);
    connect(ui.cmdExternalEditor, &CustomButton::Click, this, &MessagePage::openExternalEditor);
    connect(ui.cmdInsertMergeFields, &CustomButton::Click, this, [this] {
        ui.txtSubject->setFocus();
        emit insertMergeFieldRequested();
    });
    connect(ui.cmdEditPlainText, &CustomButton::Click, this, [this] {
        // The plain-text editor gets the current HTML file as well as the campaign; it is modal,
        // so the page waits in exec().
        frmPlainTextEditor editor(m_state, m_campaignId, m_currentHtmlFile, this);
        editor.exec();
    });
    connect(ui.cmdHTMLMessageFileBrowse, &CustomButton::Click, this, [this] {
        if (const auto path = browse(QStringLiteral("HTML Message From File"),
                                     QStringLiteral("HTML Files (*.htm *.html);;All (*)"),
                                     core::userkey::htmlMessagePath)) {
            ui.txtHTMLMessageFile->setText(*path);
            // Choosing an HTML file re-runs the source rule so m_currentHtmlFile and the preview
            // follow the new path; choosing a plain-text file changes neither.
            applyMessageSourceRule();
        }
    });
    connect(ui.cmdPlainTextMessageFileBrowse, &CustomButton::Click, this, [this] {
        if (const auto path = browse(QStringLiteral("Plain Text Message From File"),
                                     QStringLiteral("TXT Files (*.txt);;All (*)"),
                                     core::userkey::plainTextMessagePath))
            ui.txtPlainTextMessageFile->setText(*path);
    });
    // Typing a path does not update the preview; leaving the box does, through eventFilter below.
    ui.txtHTMLMessageFile->installEventFilter(this);
}

QString MessagePage::contentFilePath() const
{
    // E.g. a data path of "/data" and campaign 42 give "/data/content/42.html".
    return m_state.dataPath() + QStringLiteral("/content/") + QString::number(m_campaignId) + QStringLiteral(".html");
}

void MessagePage::applyMessageSourceRule()
{
    const bool files = ui.cbUseFilesForMessageBodies->isChecked();
    // The only place m_currentHtmlFile changes: with files on it is the typed path, which may be
    // empty, otherwise the campaign's content file.
    m_currentHtmlFile = files ? ui.txtHTMLMessageFile->text() : contentFilePath();
    ui.cmdEditHTML->setVisible(!files);
    ui.cmdEditPlainText->setVisible(!files);
    for (QWidget* w : std::initializer_list<QWidget*>{ui.lblHTMLMessageFile,
                                                      ui.txtHTMLMessageFile,
                                                      ui.cmdHTMLMessageFileBrowse,
                                                      ui.lblPlaintextMessageFile,
                                                      ui.txtPlainTextMessageFile,
                                                      ui.cmdPlainTextMessageFileBrowse})
        w->setVisible(files);
    // The preview is refreshed before the plain-text rule, which may then hide it; that rule runs
    // last because it overrides the visibility set above for the edit button and the HTML file
    // row.
    UpdateHTMLPreview();
    applyPlainTextRule();
}

void MessagePage::applyPlainTextRule()
{
    const bool plain = ui.optPlainText->isChecked();
    const bool files = ui.cbUseFilesForMessageBodies->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui.cmdExternalEditor, ui.WebBrowser1, ui.lblHTMLPreview, ui.cmdRefreshPreview})
        w->setVisible(!plain);
    // cmdEditHTML shows only when neither switch is on; with files on and plain text off it stays
    // as the source rule left it.
    if (!plain && !files)
        ui.cmdEditHTML->show();
    if (plain)
        ui.cmdEditHTML->hide();
    // In file mode, plain text hides the HTML file row but leaves the plain-text file row visible.
    if (files) {
        for (QWidget* w :
             std::initializer_list<QWidget*>{ui.lblHTMLMessageFile, ui.txtHTMLMessageFile, ui.cmdHTMLMessageFileBrowse})
            w->setVisible(!plain);
    }
}

void MessagePage::UpdateHTMLPreview()
{
    // An empty, missing or hidden path, or a folder, sends an empty QUrl; a good path is made
    // absolute, since fromLocalFile of a relative path gives a relative URL.
    ui.WebBrowser1->navigate(!m_currentHtmlFile.isEmpty() && isPlainFile(m_currentHtmlFile)
                                 ? QUrl::fromLocalFile(QFileInfo(m_currentHtmlFile).absoluteFilePath())
                                 : QUrl());
}

void MessagePage::editHtml()
{
    // The wait cursor covers only the editor's construction and is restored before exec, so the
    // modal dialog shows the normal cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The callback lets the editor refresh this page's preview; window() parents the dialog on the
    // top-level window.
    frmHTMLEditor editor(
        m_state, m_campaignId, m_currentHtmlFile, [this] { UpdateHTMLPreview(); }, window());
    QApplication::restoreOverrideCursor();
    // The lambda captures the stack editor by reference; using the editor as context ends the
    // connection when the dialog is destroyed at the end of this method.
    connect(&editor, &frmHTMLEditor::templatesRequested, &editor, [this, &editor] {
        frmTemplates::selectInto(m_state, editor);
    });
    editor.exec();
}

void MessagePage::openExternalEditor()
{
    Prompt::message(this,
                    QStringLiteral("You will need to refresh the preview window when you return from the external "
                                   "editor"),
                    QMessageBox::Ok,
                    QMessageBox::Information,
                    QStringLiteral("Refresh Required"));
    // The desktop's opener for the file, given the name as one argument; no shell reads it.
    proc::LaunchRequest request;
    request.program = QStringLiteral("xdg-open");
    request.arguments = {m_currentHtmlFile};
    request.idlePriority = false;
    const proc::LaunchResult started = m_state.services.launcher->launch(request);
    // Only a failed launch is reported; what the opened program does later is not watched, hence
    // the refresh prompt first.
    if (!started.ok)
        ReportFailure(this, QStringLiteral("The external editor could not be started:"), started.errorText);
}

void MessagePage::browseAttachment()
{
    if (const auto path = browse(QStringLiteral("Attach A File"),
                                 QStringLiteral("All (*);;Zip Files (*.zip);;Word Documents (*.doc);;"
                                                "HTML Files (*.htm *.html);;PDF Files (*.pdf);;Text (*.txt)"),
                                 core::userkey::attachmentPath))
        ui.txtAttachment->setText(*path);
}

std::optional<QString> MessagePage::browse(const QString& title, const QString& filter, const QString& key)
{
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    const std::optional<QString> chosen = Prompt::openFileName(this, title, settings.value(key).toString(), filter);
    // A cancelled or blank choice returns nothing and leaves the remembered folder as it was.
    if (!chosen || chosen->trimmed().isEmpty())
        return std::nullopt;
    // Only the folder is stored, via GetFolderPart, so the next dialog with this key opens there.
    settings.setValue(key, GetFolderPart(*chosen));
    return chosen;
}

bool MessagePage::eventFilter(QObject* watched, QEvent* event)
{
    // Only FocusOut of the HTML file box is acted on; the event still goes on to QWidget's
    // handling, so the box loses focus normally.
    if (watched == ui.txtHTMLMessageFile && event->type() == QEvent::FocusOut)
        applyMessageSourceRule();
    return QWidget::eventFilter(watched, event);
}
