/*
 * Builds a small grey dialog whose two boxes start from the configuration window's hidden username
 * and password boxes, copying both their text and their maximum length. OK or Alt+O copies the two
 * texts back into those hidden boxes and accepts. Cancel or Alt+C rejects and leaves them
 * unchanged. The hidden boxes belong to the caller and are written through the stored pointers, so
 * they must outlive the dialog.
 */
#include "postvane/config/frmSMTPAuthentication.h"

#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

frmSMTPAuthentication::frmSMTPAuthentication(QLineEdit* keptUsername, QLineEdit* keptPassword, QWidget* parent)
    : QDialog(parent)
    , m_keptUsername(keptUsername)
    , m_keptPassword(keptPassword)
{
    setObjectName(QStringLiteral("frmSMTPAuthentication"));
    setWindowTitle(QStringLiteral("SMTP Authentication"));
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);

    auto* intro = new QLabel(
        QStringLiteral("If your SMTP server requires authenication, enter the username and password below:"), this);
    intro->setWordWrap(true);
    ui.txtSMTPUsername = new QLineEdit(keptUsername->text(), this);
    ui.txtSMTPUsername->setObjectName(QStringLiteral("txtSMTPUsername"));
    // Matching the hidden box's limit stops the dialog from taking text longer than that box can
    // hold, since QLineEdit::setText cuts text to maxLength.
    ui.txtSMTPUsername->setMaxLength(keptUsername->maxLength());
    ui.txtSMTPPassword = new QLineEdit(keptPassword->text(), this);
    ui.txtSMTPPassword->setObjectName(QStringLiteral("txtSMTPPassword"));
    // Only the password box masks its input; the username stays readable.
    ui.txtSMTPPassword->setEchoMode(QLineEdit::Password);
    ui.txtSMTPPassword->setMaxLength(keptPassword->maxLength());
    ui.cmdCancel = new CustomButton(QStringLiteral("Cancel"), this, QSize(72, 30));
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    ui.cmdCancel->setToolTip(QStringLiteral("Cancel"));
    ui.cmdOK = new CustomButton(QStringLiteral("OK"), this, QSize(72, 30));
    ui.cmdOK->setObjectName(QStringLiteral("cmdOK"));
    ui.cmdOK->setToolTip(QStringLiteral("Closes form and saves username/password"));

    auto* boxes = new QGridLayout;
    boxes->addWidget(new QLabel(QStringLiteral("Username:"), this), 0, 0);
    boxes->addWidget(ui.txtSMTPUsername, 0, 1);
    boxes->addWidget(new QLabel(QStringLiteral("Password:"), this), 1, 0);
    boxes->addWidget(ui.txtSMTPPassword, 1, 1);
    auto* buttons = ButtonRow({ui.cmdCancel, ui.cmdOK});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(boxes);
    layout->addLayout(buttons);
    fixWindowBorder(this, QSize(380, 170));

    connect(ui.cmdOK, &CustomButton::Click, this, &frmSMTPAuthentication::keepCredentials);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdOK, ui.cmdCancel);
    // Alt+O and Alt+C give keyboard access to the two buttons, whose captions carry no ampersand
    // mnemonics.
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_O), this),
            &QShortcut::activated,
            this,
            &frmSMTPAuthentication::keepCredentials);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this), &QShortcut::activated, this, &QDialog::reject);
}

void frmSMTPAuthentication::keepCredentials()
{
    // This is the only place the hidden boxes are written, so a rejected dialog leaves the pending
    // credentials as they were.
    m_keptUsername->setText(ui.txtSMTPUsername->text());
    m_keptPassword->setText(ui.txtSMTPPassword->text());
    // accept() comes after both copies, so the hidden boxes already hold the new values when the
    // dialog reports acceptance.
    accept();
}
