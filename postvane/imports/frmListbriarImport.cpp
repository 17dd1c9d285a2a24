#include "postvane/imports/frmListbriarImport.h"

#include "common/core/Download.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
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

int frmListbriarImport::timeoutMs = listbriarTimeoutMs;
qint64 frmListbriarImport::maxReplyBytes = listbriarMaxReplyBytes;

frmListbriarImport::frmListbriarImport(AppState& state, const QString& listName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , Image1(new QLabel(this))
    , Label1(new QLabel(
          QStringLiteral("This form is used to import subscribe emails from the Listbriar system.  Listbriar is a "
                         "free service offered by Orvex Software that allows you to integrate a subscribe feature "
                         "into your website.  If you want to setup a Listbriar account or learn more about the free "
                         "Listbriar service, go to the Listbriar website by clicking on the hyperlink below for more "
                         "information."),
          this))
    , lblListbriar(new QLabel(QStringLiteral("Click here to visit the Listbriar Management page"), this))
    , Label2(new QLabel(QStringLiteral("In order to link to the Listbriar system, enter your Listbriar webmaster "
                                       "email address and password below."),
                        this))
    , Label3(new QLabel(QStringLiteral("Listbriar Webmaster email address:"), this))
    , txtUsername(new QLineEdit(this))
    , Label4(new QLabel(QStringLiteral("Password:"), this))
    , txtPassword(new QLineEdit(this))
    , lblRecordcount(new QLabel(this))
    , cbImportEntireList(new QCheckBox(QStringLiteral("Import entire subscription list"), this))
    , cbDedupe(new QCheckBox(QStringLiteral("De-dupe the list after the import"), this))
    , cbCheckMasterBounceList(new QCheckBox(QStringLiteral("Check records against global suppression list"), this))
    , cmdCancel(new CustomButton(QStringLiteral("Cancel"), this, QSize(72, 28)))
    , cmdImport(new CustomButton(QStringLiteral("Import"), this, QSize(72, 28)))
    , m_state(state)
    , m_listName(listName)
{
    setObjectName(QStringLiteral("frmListbriarImport"));
    setWindowTitle(QStringLiteral("Listbriar Import"));
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);

    const std::pair<QWidget*, const char*> names[] = {
        {Image1, "Image1"},
        {Label1, "Label1"},
        {lblListbriar, "lblListbriar"},
        {Label2, "Label2"},
        {Label3, "Label3"},
        {txtUsername, "txtUsername"},
        {Label4, "Label4"},
        {txtPassword, "txtPassword"},
        {lblRecordcount, "lblRecordcount"},
        {cbImportEntireList, "cbImportEntireList"},
        {cbDedupe, "cbDedupe"},
        {cbCheckMasterBounceList, "cbCheckMasterBounceList"},
        {cmdCancel, "cmdCancel"},
        {cmdImport, "cmdImport"},
    };
    for (const auto& [widget, name] : names)
        widget->setObjectName(QString::fromLatin1(name));
    Label1->setWordWrap(true);
    Label2->setWordWrap(true);
    lblListbriar->setText(QStringLiteral("<a href=\"#\">Click here to visit the Listbriar Management page</a>"));
    lblListbriar->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(lblListbriar, &QLabel::linkActivated, this, &frmListbriarImport::openManagementPage);
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtPassword->setEchoMode(QLineEdit::Password);
    QPalette red = lblRecordcount->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblRecordcount->setPalette(red);
    cmdCancel->setToolTip(QStringLiteral("Closes import list screen"));
    cmdImport->setToolTip(QStringLiteral("Imports records from selected file"));
    connect(cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    connect(cmdImport, &CustomButton::Click, this, &frmListbriarImport::importSubscribers);
    setDialogKeys(this, cmdImport, cmdCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Image1);
    layout->addWidget(Label1);
    layout->addWidget(lblListbriar);
    layout->addWidget(Label2);
    auto* account = new QGridLayout;
    account->addWidget(Label3, 0, 0);
    account->addWidget(txtUsername, 0, 1);
    account->addWidget(Label4, 1, 0);
    account->addWidget(txtPassword, 1, 1);
    layout->addLayout(account);
    layout->addWidget(lblRecordcount);
    layout->addWidget(cbImportEntireList);
    layout->addWidget(cbDedupe);
    layout->addWidget(cbCheckMasterBounceList);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdImport);
    layout->addLayout(buttons);
    setFixedWidth(480);

    QString error;
    if (const std::optional<ListbriarAccount> stored =
            loadListbriarAccount(m_state.listConnection, m_listName, &error)) {
        txtUsername->setText(stored->username);
        txtPassword->setText(stored->password);
    } else {
        TraceLog(error, true);
    }
}

void frmListbriarImport::setStatus(const QString& text)
{
    lblRecordcount->setText(text);
    lblRecordcount->repaint();
}

void frmListbriarImport::failed(const QString& reason, const QString& outcome)
{
    // The reason never holds the request address: the download leaves it out of its errors.
    TraceLog(QStringLiteral("frmListDetail/cmdImportFromListbriar_click: ") + reason, false);
    setStatus(QString());
    QString text = QString::fromLatin1(unreachableText);
    if (!outcome.isEmpty())
        text += QStringLiteral("\n\n") + outcome;
    if (!reason.isEmpty())
        text += QStringLiteral("\n\n") + reason;
    Prompt::message(this, text, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
    cmdImport->setEnabled(true);
    cmdCancel->setEnabled(true);
}

void frmListbriarImport::importSubscribers()
{
    if (txtUsername->text().isEmpty()) {
        Prompt::message(this,
                        QStringLiteral("You must enter a Listbriar webmaster email address to continue"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        txtUsername->setFocus();
        return;
    }
    if (txtPassword->text().isEmpty()) {
        Prompt::message(this,
                        QStringLiteral("You must enter a password to continue"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        txtPassword->setFocus();
        return;
    }
    cmdImport->setEnabled(false);
    cmdCancel->setEnabled(false);
    WaitCursor wait;
    wait.set(true);

    QString error;
    if (!saveListbriarAccount(m_state.listConnection, m_listName, {txtUsername->text(), txtPassword->text()}, &error)) {
        wait.set(false);
        failed(error, QString());
        return;
    }
    const QUrl request = listbriarRequest(listbriarServiceAddress(),
                                          txtUsername->text(),
                                          txtPassword->text(),
                                          cbImportEntireList->isChecked(),
                                          m_state.services.now());
    const QString replyFile = QDir(m_state.dataPath()).filePath(QStringLiteral("temporary/listbriar.xml"));
    QDir().mkpath(QFileInfo(replyFile).absolutePath());
    // The reply holds the subscribers' addresses: it goes whatever happens below.
    const auto removeReply = qScopeGuard([&replyFile] { QFile::remove(replyFile); });
    const QString noneAdded = QStringLiteral("No subscriber was added to the list.");
    if (DownloadFile(request.toString(QUrl::FullyEncoded), replyFile, &error, timeoutMs, maxReplyBytes)) {
        wait.set(false);
        failed(error, noneAdded);
        return;
    }
    if (!QFile::exists(replyFile)) {
        wait.set(false);
        failed(QString(), noneAdded);
        return;
    }

    const ListbriarImport result =
        importListbriarReply(m_state.listConnection, m_listName, replyFile, [this](qint64 count) {
            setStatus(QStringLiteral("Importing record #") + QString::number(count));
        });
    if (!result.ok) {
        wait.set(false);
        failed(result.error, noneAdded);
        return;
    }
    QFile::remove(replyFile);
    data::Feedback feedback;
    feedback.message = data::promptMessages(this);
    if (cbDedupe->isChecked()) {
        setStatus(QStringLiteral("De-Duping..."));
        data::RemoveDuplicates(m_state.listConnection, m_listName, QStringLiteral("IMPORT"), feedback);
    }
    if (cbCheckMasterBounceList->isChecked() &&
        !data::RemoveGlobalBounces(m_state.listConnection, m_listName, &error)) {
        wait.set(false);
        failed(error,
               QStringLiteral("All %1 subscribers were added, but the list could not be checked against the global "
                              "suppression list.")
                   .arg(result.count));
        return;
    }
    wait.set(false);
    setStatus(QStringLiteral("Import Complete"));
    Prompt::message(this, QStringLiteral("Loaded %1 Listbriar subscribe requests").arg(result.count));
    accept();
}

void frmListbriarImport::openManagementPage()
{
    const QUrl page = listbriarManagementPage();
    const bool opened = m_state.services.openUrl ? m_state.services.openUrl(page) : QDesktopServices::openUrl(page);
    if (!opened)
        TraceLog(QStringLiteral("frmListbriarImport/lblListbriar_Click: the browser could not be started"), true);
}
