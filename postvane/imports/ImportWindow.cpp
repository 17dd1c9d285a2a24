/*
 * Runs the shared part of an import window: the file box and its Browse dialog, the header check
 * that fills the field combos, the Alt shortcuts, the tab order and the import session. A subclass
 * calls makeFileControls first, since every other method reads the controls through the pointer it
 * stores, then addFileStep and addFieldCombo, and finishControls once all its controls exist. The
 * header check runs after Browse and whenever the focus leaves a changed file box; it clears the
 * combos and then fills them or disables them. startSession hands the file path and header names
 * to an ImportSession, whose end decides whether the window closes or shows again.
 */
#include "postvane/imports/ImportWindow.h"

#include "common/core/Misc.h"
#include "common/core/SettingKeys.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/AppState.h"
#include "postvane/imports/frmListImportStatus.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

namespace imports {

namespace {} // namespace

ImportWindow::ImportWindow(AppState& state, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , m_state(state)
{
    // The window is deleted once it closes, and with it a running session, which is its child.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);
}

void ImportWindow::makeFileControls(FileControls& controls)
{
    // Only the pointer is kept, so the subclass's controls must live as long as the window.
    m_files = &controls;
    controls.txtFilename = new QLineEdit(this);
    controls.cmdBrowse = new CustomButton(QStringLiteral("&Browse"), this, QSize(72, 28));
    controls.cmdImport = new CustomButton(QStringLiteral("Import &Now"), this, QSize(96, 28));
    controls.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(72, 28));
    controls.txtFilename->setObjectName(QStringLiteral("txtFilename"));
    controls.cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    controls.cmdBrowse->setToolTip(QStringLiteral("Browse to file to import"));
    controls.cmdImport->setObjectName(QStringLiteral("cmdImport"));
    controls.cmdImport->setToolTip(QStringLiteral("Imports records from selected file"));
    controls.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    controls.cmdCancel->setToolTip(QStringLiteral("Closes import list screen"));
    // Return or Space on a focused picture button presses it; Esc is the window's own (closeWindow).
    setDialogKeys(this, nullptr, nullptr);
    // The button texts' mnemonics (B, N, C) match the Alt shortcuts in runShortcut.
    connect(controls.cmdBrowse, &CustomButton::Click, this, &ImportWindow::browse);
    connect(controls.cmdImport, &CustomButton::Click, this, [this] { importFile(); });
    connect(controls.cmdCancel, &CustomButton::Click, this, &ImportWindow::closeWindow);
}

ImportWindow::~ImportWindow() = default;

frmListImportStatus* ImportWindow::statusWindow() const
{
    return m_session ? m_session->statusWindow() : nullptr;
}

void ImportWindow::addFileStep(QVBoxLayout* layout, QLabel* band, QLabel* heading)
{
    // addFileStep reads m_files, so makeFileControls must have run first.
    band->setObjectName(QStringLiteral("Shape1"));
    band->setAutoFillBackground(true);
    QPalette colours = band->palette();
    colours.setColor(QPalette::Window, QColor(168, 32, 0));
    band->setPalette(colours);
    band->setFixedHeight(24);
    layout->addWidget(band);
    layout->addWidget(heading);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_files->txtFilename);
    fileRow->addWidget(m_files->cmdBrowse);
    layout->addLayout(fileRow);
}

QComboBox* ImportWindow::addFieldCombo(const char* name)
{
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(false);
    combo->setEnabled(false);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(12);
    // Combos are kept in the order they were added; loadFields and ClearFieldMatching fill each
    // one the same way.
    m_fieldCombos.push_back(combo);
    return combo;
}

void ImportWindow::finishControls()
{
    // Only children that exist now get the filter, so controls added later miss the Alt shortcuts
    // and the focus-out check.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    // Cancel and Import Now sit at the bottom, so Tab reaches them last.
    QWidget* last = nullptr;
    // Walks the focus chain to find the last tab-focusable descendant other than the two buttons,
    // then chains Cancel and then Import Now after it.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w != m_files->cmdCancel && w != m_files->cmdImport && (w->focusPolicy() & Qt::TabFocus))
            last = w;
    }
    if (last) {
        setTabOrder(last, m_files->cmdCancel);
        setTabOrder(m_files->cmdCancel, m_files->cmdImport);
    }
}

int ImportWindow::chosenField(const QComboBox* combo)
{
    // After loadFields, item 0 is the blank item and file field k sits at item k, so a header
    // "Name,Email" gives items "", "Name", "Email" and picking Email yields 2; no choice (-1) or
    // the blank yields 0.
    return std::max(combo->currentIndex(), 0);
}

void ImportWindow::browse()
{
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    const QString folder = settings.value(core::userkey::listImportPath).toString();
    const std::optional<QString> chosen = Prompt::openFileName(
        this, QStringLiteral("Import A List"), folder, QStringLiteral("CSV (*.csv);;Text (*.txt);;All (*.*)"));
    if (!chosen || chosen->isEmpty())
        return;
    m_files->txtFilename->setText(*chosen);
    // The header is checked before the folder is stored, so a file whose first line is rejected
    // still updates the remembered folder.
    CheckHeaderLine();
    settings.setValue(core::userkey::listImportPath, GetFolderPart(*chosen));
}

void ImportWindow::CheckHeaderLine()
{
    const QString path = m_files->txtFilename->text().trimmed();
    // Recorded before any check, even for a blank box, so the focus-out filter does not recheck
    // text it has already seen.
    m_checkedPath = m_files->txtFilename->text();
    if (path.isEmpty())
        return;
    const HeaderLine header = checkHeaderLine(m_files->txtFilename->text());
    switch (header.result) {
    // Shows the message, then loadFields clears and disables the combos, because the result is not
    // Ok.
    case HeaderLine::Result::Missing:
        Prompt::message(this, QString::fromLatin1(fileMissingText), QMessageBox::Ok, QMessageBox::Critical);
        loadFields(header);
        return;
    case HeaderLine::Result::HasAt:
        Prompt::message(this, QString::fromLatin1(noHeaderText), QMessageBox::Ok, QMessageBox::Critical);
        // The first line contains an '@', so the path is dropped; the box and the recorded path
        // are both emptied, so leaving the empty box does not check again.
        m_files->txtFilename->clear();
        m_checkedPath.clear();
        m_files->txtFilename->setFocus();
        return;
    case HeaderLine::Result::Unreadable:
        // Without this the user would see only disabled field boxes.
        Prompt::message(this,
                        QStringLiteral("The first line of the file cannot be read, so its fields cannot be "
                                       "matched.\n\n") +
                            header.error,
                        QMessageBox::Ok,
                        QMessageBox::Critical);
        loadFields(header);
        return;
    case HeaderLine::Result::Ok:
        loadFields(header);
        return;
    }
}

void ImportWindow::LoadFieldHeaders()
{
    // The same header load without any message box.
    loadFields(checkHeaderLine(m_files->txtFilename->text()));
}

void ImportWindow::loadFields(const HeaderLine& header)
{
    // Clearing first leaves only the blank item, so a file without usable fields leaves every
    // combo holding just that item, disabled.
    ClearFieldMatching();
    if (header.result == HeaderLine::Result::Unreadable)
        TraceLog(header.error, true);
    if (header.result != HeaderLine::Result::Ok || header.fields.isEmpty()) {
        EnableFieldMatching(false);
        return;
    }
    for (QComboBox* combo : m_fieldCombos) {
        combo->addItems(header.fields);
        // No field is preselected; the user has to match each one.
        combo->setCurrentIndex(-1);
    }
    EnableFieldMatching(true);
}

void ImportWindow::ClearFieldMatching()
{
    for (QComboBox* combo : m_fieldCombos) {
        combo->clear();
        combo->addItem(QString());
        combo->setCurrentIndex(-1);
    }
}

void ImportWindow::EnableFieldMatching(bool enabled)
{
    for (QComboBox* combo : m_fieldCombos)
        combo->setEnabled(enabled);
}

void ImportWindow::closeWindow()
{
    placement::frameOf(this)->close();
}

void ImportWindow::fail(const QString& text, QWidget* focus)
{
    Prompt::message(this, text, QMessageBox::Ok, QMessageBox::Critical);
    if (focus)
        focus->setFocus();
}

bool ImportWindow::checkFileBox()
{
    if (m_files->txtFilename->text().isEmpty()) {
        fail(QStringLiteral("You must enter a file name"), m_files->txtFilename);
        return false;
    }
    if (!QFileInfo(m_files->txtFilename->text()).isFile()) {
        fail(QStringLiteral("The filename selected does not exist"), m_files->txtFilename);
        return false;
    }
    return true;
}

void ImportWindow::startSession(ImportSession::Request request)
{
    if (m_session)
        m_session->deleteLater();
    // The full path, whatever folder the program runs in.
    request.job.filePath = QFileInfo(m_files->txtFilename->text()).absoluteFilePath();
    // The item texts after the blank one, so headerNames[k - 1] is file field k, the numbering
    // chosenField returns.
    if (!m_fieldCombos.empty()) {
        for (int item = 1; item < m_fieldCombos.front()->count(); ++item)
            request.job.headerNames << m_fieldCombos.front()->itemText(item);
    }
    m_session = new ImportSession(m_state, this, std::move(request));
    // Both buttons follow the session, so neither can be pressed while it holds them disabled.
    connect(m_session, &ImportSession::buttonsEnabled, this, [this](bool enabled) {
        m_files->cmdImport->setEnabled(enabled);
        m_files->cmdCancel->setEnabled(enabled);
    });
    connect(m_session, &ImportSession::ended, this, &ImportWindow::sessionEnded);
    m_session->start();
}

void ImportWindow::sessionEnded(ImportSession::Outcome outcome)
{
    switch (outcome) {
    // Either way rows may already be in the lists, so listeners are told before the window closes.
    case ImportSession::Outcome::Completed:
    case ImportSession::Outcome::Stopped:
        emit listsChanged();
        closeWindow();
        return;
    case ImportSession::Outcome::FileGone:
        // The file went away during the import: the window shows again with the focus in the file
        // box so another file can be given.
        placement::frameOf(this)->show();
        m_files->txtFilename->setFocus();
        return;
    case ImportSession::Outcome::Failed:
        importFailed();
        return;
    }
}

bool ImportWindow::runShortcut(int key)
{
    switch (key) {
    case Qt::Key_N:
        importFile();
        return true;
    case Qt::Key_C:
        closeWindow();
        return true;
    case Qt::Key_B:
        browse();
        return true;
    default:
        return false;
    }
}

bool ImportWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Alt shortcuts pressed while any filtered child has the focus; a key runShortcut does not
        // know passes on.
        if ((key->modifiers() & Qt::AltModifier) && runShortcut(key->key()))
            return true;
    }
    // The focus moving on within the window, not a dialog or another window taking it.
    if (watched == m_files->txtFilename && event->type() == QEvent::FocusOut && isVisible()) {
        // Window deactivation and popups are skipped, so opening a dialog or a combo's list does
        // not trigger the header check.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Leaving the box without changing the file keeps the fields the user matched.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
            m_files->txtFilename->text() != m_checkedPath)
            CheckHeaderLine();
    }
    return QWidget::eventFilter(watched, event);
}

void ImportWindow::keyPressEvent(QKeyEvent* event)
{
    // The same shortcuts when the window itself has the focus; Esc alone closes, any modifier with
    // it passes on.
    if ((event->modifiers() & Qt::AltModifier) && runShortcut(event->key()))
        return;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        closeWindow();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImportWindow::closeEvent(QCloseEvent* event)
{
    // Closing ends a running import where it stands (its session goes with the window).
    QWidget::closeEvent(event);
    // Only an accepted close is reported, so listeners never hear of a close that was refused.
    if (event->isAccepted())
        emit closed();
}

} // namespace imports
