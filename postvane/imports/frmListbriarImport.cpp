/*
 * A modal dialog that downloads subscriber requests from the subscription service into one list.
 * The constructor loads the list's stored account into the two boxes. Import runs three steps in
 * order: accountEntered, then download, then storeSubscribers. download saves the account,
 * requests the reply and writes it to a temporary file. storeSubscribers stores the reply's
 * records, then de-dupes the list and checks it against the global suppression list when those
 * boxes are ticked. Each failing step resets the wait cursor and calls failed, which logs the
 * reason, shows the message and re-enables the buttons so the user can try again.
 */
#include "postvane/imports/frmListbriarImport.h"

#include "common/core/Download.h"
#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WaitCursor.h"
#include "postvane/AppState.h"
#include "postvane/data/FeedbackPrompt.h"
#include "postvane/data/ListServices.h"
#include "postvane/imports/Listbriar.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QVBoxLayout>

using namespace imports;

namespace {

constexpr const char* unreachableText = "The Listbriar website could not be reached, your webmaster email address or "
                                        "password may be incorrect, or there was an error during transmission.";

} // namespace

// The defaults come from the shared service constants. Because these are statics, a change applies
// to every dialog built afterwards.
int frmListbriarImport::timeoutMs = listbriarTimeoutMs;
qint64 frmListbriarImport::maxReplyBytes = listbriarMaxReplyBytes;

frmListbriarImport::frmListbriarImport(AppState& state, const QString& listName, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_listName(listName)
{
    makeControls();
    setObjectName(QStringLiteral("frmListbriarImport"));
    setWindowTitle(QStringLiteral("Listbriar Import"));
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);

    // The loop gives each control an object name, so findChild can locate it by that name.
    const std::pair<QWidget*, const char*> names[] = {
        {ui.Image1, "Image1"},
        {ui.Label1, "Label1"},
        {ui.lblListbriar, "lblListbriar"},
        {ui.Label2, "Label2"},
        {ui.Label3, "Label3"},
        {ui.txtUsername, "txtUsername"},
        {ui.Label4, "Label4"},
        {ui.txtPassword, "txtPassword"},
        {ui.lblRecordcount, "lblRecordcount"},
        {ui.cbImportEntireList, "cbImportEntireList"},
        {ui.cbDedupe, "cbDedupe"},
        {ui.cbCheckMasterBounceList, "cbCheckMasterBounceList"},
        {ui.cmdCancel, "cmdCancel"},
        {ui.cmdImport, "cmdImport"},
    };
    for (const auto& [widget, name] : names)
        widget->setObjectName(QString::fromLatin1(name));
    ui.Label1->setWordWrap(true);
    ui.Label2->setWordWrap(true);
    // The href is only a placeholder. Clicking goes to linkActivated, and openManagementPage picks
    // the real address.
    ui.lblListbriar->setText(QStringLiteral("<a href=\"#\">Click here to visit the Listbriar Management page</a>"));
    ui.lblListbriar->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(ui.lblListbriar, &QLabel::linkActivated, this, &frmListbriarImport::openManagementPage);
    ui.Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui.Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui.txtPassword->setEchoMode(QLineEdit::Password);
    // The status line is drawn in red.
    QPalette red = ui.lblRecordcount->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    ui.lblRecordcount->setPalette(red);
    ui.cmdCancel->setToolTip(QStringLiteral("Closes import list screen"));
    ui.cmdImport->setToolTip(QStringLiteral("Imports records from selected file"));
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    connect(ui.cmdImport, &CustomButton::Click, this, &frmListbriarImport::importSubscribers);
    setDialogKeys(this, ui.cmdImport, ui.cmdCancel);
    layOut();

    QString error;
    // When no account is loaded, the error is logged and the two boxes stay empty.
    if (const std::optional<ListbriarAccount> stored =
            loadListbriarAccount(m_state.listConnection, m_listName, &error)) {
        ui.txtUsername->setText(stored->username);
        ui.txtPassword->setText(stored->password);
    } else {
        TraceLog(error, true);
    }
    // The box still to be filled has the focus, not the link above it.
    if (ui.txtUsername->text().isEmpty())
        ui.txtUsername->setFocus();
    else if (ui.txtPassword->text().isEmpty())
        ui.txtPassword->setFocus();
    else
        ui.cmdImport->setFocus();
}

void frmListbriarImport::makeControls()
{
    ui.Image1 = new QLabel(this);
    ui.Label1 =
        new QLabel(QStringLiteral("This form is used to import subscribe emails from the Listbriar system.  Listbriar "
                                  "is a free service offered by Orvex Software that allows you to integrate a "
                                  "subscribe feature into your website.  If you want to setup a Listbriar account or "
                                  "learn more about the free Listbriar service, go to the Listbriar website by "
                                  "clicking on the hyperlink below for more information."),
                   this);
    ui.lblListbriar = new QLabel(QStringLiteral("Click here to visit the Listbriar Management page"), this);
    ui.Label2 = new QLabel(QStringLiteral("In order to link to the Listbriar system, enter your Listbriar webmaster "
                                          "email address and password below."),
                           this);
    ui.Label3 = new QLabel(QStringLiteral("Listbriar Webmaster email address:"), this);
    ui.txtUsername = new QLineEdit(this);
    ui.Label4 = new QLabel(QStringLiteral("Password:"), this);
    ui.txtPassword = new QLineEdit(this);
    ui.lblRecordcount = new QLabel(this);
    ui.cbImportEntireList = new QCheckBox(QStringLiteral("Import entire subscription list"), this);
    ui.cbDedupe = new QCheckBox(QStringLiteral("De-dupe the list after the import"), this);
    ui.cbCheckMasterBounceList = new QCheckBox(QStringLiteral("Check records against global suppression list"), this);
    ui.cmdCancel = new CustomButton(QStringLiteral("Cancel"), this, QSize(72, 28));
    ui.cmdImport = new CustomButton(QStringLiteral("Import"), this, QSize(72, 28));
}

void frmListbriarImport::layOut()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.Image1);
    layout->addWidget(ui.Label1);
    layout->addWidget(ui.lblListbriar);
    layout->addWidget(ui.Label2);
    auto* account = new QGridLayout;
    account->addWidget(ui.Label3, 0, 0);
    account->addWidget(ui.txtUsername, 0, 1);
    account->addWidget(ui.Label4, 1, 0);
    account->addWidget(ui.txtPassword, 1, 1);
    layout->addLayout(account);
    layout->addWidget(ui.lblRecordcount);
    layout->addWidget(ui.cbImportEntireList);
    layout->addWidget(ui.cbDedupe);
    layout->addWidget(ui.cbCheckMasterBounceList);
    auto* buttons = ButtonRow({ui.cmdCancel, ui.cmdImport});
    layout->addLayout(buttons);
    constexpr int width = 480;
    // The word-wrapped labels grow taller as the window gets narrower. For that reason the fixed
    // height is taken from heightForWidth at 480 pixels whenever the layout supports it.
    fixWindowBorder(this, QSize(width, hasHeightForWidth() ? heightForWidth(width) : sizeHint().height()));
}

void frmListbriarImport::setStatus(const QString& text)
{
    ui.lblRecordcount->setText(text);
    ui.lblRecordcount->repaint();
}

// The message is the fixed text, then the outcome, then the reason, with a blank line before each
// part. An empty part is left out. For example, an empty reason with the outcome "No subscriber
// was added to the list." gives two paragraphs.
void frmListbriarImport::failed(const QString& reason, const QString& outcome)
{
    // The reason never holds the request address: the download leaves it out of its errors.
    TraceLog(QStringLiteral("frmListDetail/cmdImportFromListbriar_click: ") + reason, false);
    // The status line is cleared so a leftover "Importing record #" text does not stay next to the
    // error.
    setStatus(QString());
    QString text = QString::fromLatin1(unreachableText);
    if (!outcome.isEmpty())
        text += QStringLiteral("\n\n") + outcome;
    if (!reason.isEmpty())
        text += QStringLiteral("\n\n") + reason;
    Prompt::message(this, text, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
    // These buttons were disabled in importSubscribers. Re-enabling them lets the user retry or
    // close the dialog.
    ui.cmdImport->setEnabled(true);
    ui.cmdCancel->setEnabled(true);
}

void frmListbriarImport::importSubscribers()
{
    if (!accountEntered())
        return;
    // Both buttons stay disabled while the import runs, so it cannot be started twice or closed
    // part way through.
    ui.cmdImport->setEnabled(false);
    ui.cmdCancel->setEnabled(false);
    m_wait.set(true);
    const QString replyFile = QDir(m_state.dataPath()).filePath(QStringLiteral("temporary/listbriar.xml"));
    // The reply holds the subscribers' addresses: it goes whatever happens below.
    const auto removeReply = qScopeGuard([&replyFile] { QFile::remove(replyFile); });
    qint64 count = 0;
    // Because of the short-circuit, subscribers are stored only after a successful download. On
    // failure the step that failed has already shown the error and restored the buttons.
    if (!download(replyFile) || !storeSubscribers(replyFile, &count))
        return;
    // The busy cursor goes off before the message box, so the box does not show a wait cursor.
    m_wait.set(false);
    setStatus(QStringLiteral("Import Complete"));
    Prompt::message(this, QStringLiteral("Loaded %1 Listbriar subscribe requests").arg(count));
    accept();
}

bool frmListbriarImport::accountEntered()
{
    // The boxes are checked in this order. The address is reported before the password, and only
    // the first empty box is named and given the focus.
    const std::pair<QLineEdit*, const char*> required[] = {
        {ui.txtUsername, "You must enter a Listbriar webmaster email address to continue"},
        {ui.txtPassword, "You must enter a password to continue"},
    };
    for (const auto& [box, message] : required) {
        if (box->text().isEmpty()) {
            Prompt::message(
                this, QString::fromUtf8(message), QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
            box->setFocus();
            return false;
        }
    }
    return true;
}

bool frmListbriarImport::download(const QString& replyFile)
{
    QString error;
    // The account is saved before any request. It is therefore kept even when the download fails,
    // and a failed save stops the import before anything is sent.
    if (!saveListbriarAccount(
            m_state.listConnection, m_listName, {ui.txtUsername->text(), ui.txtPassword->text()}, &error)) {
        m_wait.set(false);
        failed(error, QString());
        return false;
    }
    // The request is built from the current box text, the entire-list box and the time taken from
    // the state's services.
    const QUrl request = listbriarRequest(listbriarServiceAddress(),
                                          ui.txtUsername->text(),
                                          ui.txtPassword->text(),
                                          ui.cbImportEntireList->isChecked(),
                                          m_state.services.now());
    // The temporary folder under the data path is created if it does not exist yet.
    QDir().mkpath(QFileInfo(replyFile).absolutePath());
    const QString noneAdded = QStringLiteral("No subscriber was added to the list.");
    if (DownloadFile(request.toString(QUrl::FullyEncoded), replyFile, &error, timeoutMs, maxReplyBytes)) {
        m_wait.set(false);
        failed(error, noneAdded);
        return false;
    }
    // A download that reports no error but leaves no file still counts as a failure. The reason is
    // empty, so only the fixed text and the outcome are shown.
    if (!QFile::exists(replyFile)) {
        m_wait.set(false);
        failed(QString(), noneAdded);
        return false;
    }
    return true;
}

bool frmListbriarImport::storeSubscribers(const QString& replyFile, qint64* count)
{
    const ListbriarImport result =
        importListbriarReply(m_state.listConnection, m_listName, replyFile, [this](qint64 count) {
            setStatus(QStringLiteral("Importing record #") + QString::number(count));
        });
    if (!result.ok) {
        m_wait.set(false);
        failed(result.error, QStringLiteral("No subscriber was added to the list."));
        return false;
    }
    QFile::remove(replyFile);
    data::Feedback feedback;
    // RemoveDuplicates reports through this feedback, and its messages come up as prompts over
    // this dialog.
    feedback.message = data::promptMessages(this);
    if (ui.cbDedupe->isChecked()) {
        setStatus(QStringLiteral("De-Duping..."));
        data::RemoveDuplicates(m_state.listConnection, m_listName, QStringLiteral("IMPORT"), feedback);
    }
    QString error;
    // The suppression check runs after the subscribers are stored. For that reason its failure
    // message states that they were all added; for example, 250 stored records give "All 250
    // subscribers were added, …".
    if (ui.cbCheckMasterBounceList->isChecked() &&
        !data::RemoveGlobalBounces(m_state.listConnection, m_listName, &error)) {
        m_wait.set(false);
        failed(error,
               QStringLiteral("All %1 subscribers were added, but the list could not be checked against the global "
                              "suppression list.")
                   .arg(result.count));
        return false;
    }
    *count = result.count;
    return true;
}

void frmListbriarImport::openManagementPage()
{
    const QUrl page = listbriarManagementPage();
    // A browser hook in the state's services is used when one is set; otherwise Qt's desktop
    // default opens the page. A failure is only logged.
    const bool opened = m_state.services.openUrl ? m_state.services.openUrl(page) : QDesktopServices::openUrl(page);
    if (!opened)
        TraceLog(QStringLiteral("frmListbriarImport/lblListbriar_Click: the browser could not be started"), true);
}
