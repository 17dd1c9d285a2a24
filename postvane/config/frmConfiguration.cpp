/*
 * Builds and runs the configuration form: three tab pages of settings, OK and Cancel buttons, and
 * Alt shortcuts. The constructor builds every control. load() then caps each text box at its
 * column width and fills the controls from loadConfiguration; if loading fails, it shows the error
 * and disables saving. OK gathers the controls into ConfigurationValues, validates them, saves
 * them through the master connection, and closes the form or its MDI frame. The two Test buttons
 * copy the current fields into a test input and open an application-modal test window that is
 * deleted on close.
 */
#include "postvane/config/frmConfiguration.h"

#include "common/core/SettingKeys.h"
#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/ScrollingPage.h"
#include "postvane/AppState.h"
#include "postvane/config/ServerDialogue.h"
#include "postvane/config/SettingNumber.h"
#include "postvane/config/frmSMTPAuthentication.h"
#include "postvane/config/frmTestPOPServer.h"
#include "postvane/config/frmTestSMTPServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The size every picture button asks for; a caption that needs more widens it in pictureButton.
constexpr QSize buttonSize(96, 30);

// colour is a style sheet colour name such as "red" or "blue". Word wrap lets long notes fold
// within their grid cell.
QLabel* colouredLabel(const QString& text, const char* colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(colour)));
    return label;
}

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Sets the object name and returns the same widget, so creating, naming and storing a control fit
// in one expression.
template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A null tooltip leaves the box without one; any given tooltip is read as UTF-8.
QLineEdit* textBox(const char* name, QWidget* parent, const char* tooltip = nullptr)
{
    auto* box = named(new QLineEdit(parent), name);
    if (tooltip)
        box->setToolTip(QString::fromUtf8(tooltip));
    return box;
}

CustomButton*
pictureButton(const char* name, const char* caption, const char* tooltip, QWidget* parent, QSize size = buttonSize)
{
    auto* button = named(new CustomButton(QString::fromUtf8(caption), parent, size), name);
    button->setToolTip(QString::fromUtf8(tooltip));
    // The button's own size: wider than asked when its caption needs it.
    button->setFixedSize(button->size());
    return button;
}

// Shared by both unreadable-password labels; the SMTP one puts "SMTP password: " in front of it.
constexpr const char* unreadablePassword =
    "The stored password cannot be read on this computer (its key is missing or was replaced). "
    "Enter the password again.";

} // namespace

frmConfiguration::frmConfiguration(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("frmConfiguration"));
    setWindowTitle(QStringLiteral("Configuration"));
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);
    // buildControls must run first, because load() and ShowSMTPSettings() use the ui pointers it
    // sets.
    buildControls();
    load();
    ShowSMTPSettings();
}

frmConfiguration::~frmConfiguration() = default;

void frmConfiguration::buildControls()
{
    // The title band: a picture on dark red, a grey line under it; both as wide as the window.
    auto* band = named(new QLabel(QStringLiteral("  Configuration"), this), "picTitle");
    band->setFixedHeight(35); // 525 twips
    band->setAutoFillBackground(true);
    band->setStyleSheet(QStringLiteral("background-color: rgb(168, 32, 0); color: white; font-weight: bold;"));
    auto* line = named(new QFrame(this), "lnTitle");
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: rgb(128, 128, 128);"));

    // Stays hidden unless load() fails to read the settings.
    ui.lblLoadError = named(colouredLabel(QString(), "red", this), "lblLoadError");
    ui.lblLoadError->hide();

    ui.tabSettings = named(new QTabWidget(this), "tabSettings");
    ui.tabSettings->addTab(ScrollingPage(buildMailServerPage()), QStringLiteral("Mail Server Settings"));
    ui.tabSettings->addTab(ScrollingPage(buildResponsePage()), QStringLiteral("Bounce/Unsubscribe Email Handling"));
    ui.tabSettings->addTab(ScrollingPage(buildMiscPage()), QStringLiteral("Misc Settings"));

    ui.cmdCancel = pictureButton("cmdCancel", "Cancel", "Closes edit screen without saving changes", this);
    ui.cmdOK = pictureButton("cmdOK", "OK", "Closes edit screen and saves changes", this);
    auto* buttons = ButtonRow({ui.cmdCancel, ui.cmdOK});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(6);
    layout->addWidget(band);
    layout->addWidget(line);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addWidget(ui.lblLoadError);
    // Stretch 1 gives the tabs all the spare height, while the button row keeps its own height.
    body->addWidget(ui.tabSettings, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);

    connect(ui.cmdOK, &CustomButton::Click, this, &frmConfiguration::saveAndClose);
    connect(ui.cmdCancel, &CustomButton::Click, this, &frmConfiguration::cancel);
    setDialogKeys(this, ui.cmdOK, ui.cmdCancel);
    // These buttons and boxes are created by the page builders called above, so these connects
    // must come after the addTab calls.
    connect(ui.cmdSMTPAuthentication, &CustomButton::Click, this, &frmConfiguration::showAuthentication);
    connect(ui.cmdTestSMTPAuthentication, &CustomButton::Click, this, &frmConfiguration::testSmtpServer);
    connect(ui.cmdTestPOPServerBounce, &CustomButton::Click, this, &frmConfiguration::testMailbox);
    connect(ui.cmdDetails, &CustomButton::Click, this, &frmConfiguration::showImportDetails);
    // Switching between POP3 and IMAP4 shows or hides the IMAP folder box.
    connect(ui.clbResponseServerType, &QComboBox::currentIndexChanged, this, &frmConfiguration::applyServerType);
    // The filter rewrites the cycle text when the box loses focus; see eventFilter.
    ui.txtSMTPConnectionCycle->installEventFilter(this);
    // A password typed again replaces the one that could not be read.
    connect(ui.txtSMTPPassword, &QLineEdit::textChanged, this, [this] { ui.lblSMTPPasswordUnreadable->hide(); });
    connect(
        ui.txtReturnPathPOPPassword, &QLineEdit::textChanged, this, [this] { ui.lblPOPPasswordUnreadable->hide(); });

    // Each call makes four shortcuts, one per modifier set; see addShortcut.
    addShortcut(Qt::Key_S, &frmConfiguration::saveAndClose);
    addShortcut(Qt::Key_C, &frmConfiguration::cancel);
    addShortcut(Qt::Key_A, &frmConfiguration::showAuthentication);
    addShortcut(Qt::Key_T, &frmConfiguration::testSmtpServer);
    addShortcut(Qt::Key_P, &frmConfiguration::testMailbox);
}

QWidget* frmConfiguration::buildMailServerPage()
{
    auto* page = named(new QWidget, "pageMailServer");
    ui.lblSMTPServer = named(new QLabel(QStringLiteral("SMTP Server"), page), "lblSMTPServer");
    ui.txtSMTPServer = textBox("txtSMTPServer", page, "Enter the SMTP server (mail server)");
    ui.cmdSMTPAuthentication =
        pictureButton("cmdSMTPAuthentication", "Authentication", "Enter the username and password if necessary", page);
    ui.cmdTestSMTPAuthentication =
        pictureButton("cmdTestSMTPAuthentication", "Test", "Test the connection to the SMTP server", page);
    ui.cbEnableSMTPSSL = named(
        new QCheckBox(QStringLiteral("This server requires an encrypted connection  (SSL)"), page), "cbEnableSMTPSSL");
    ui.lblDNSServer = named(new QLabel(QStringLiteral("DNS Server"), page), "lblDNSServer");
    ui.txtDNSServer = textBox("txtDNSServer", page);
    ui.txtSMTPConnectionCycle = textBox("txtSMTPConnectionCycle", page);
    ui.txtHELOName = textBox("txtHELOName", page);
    // The SMTP username and password boxes are never shown on the page. showAuthentication hands
    // them to its dialogue, and the SMTP test and valuesFromControls read them from here.
    ui.txtSMTPUsername = textBox("txtSMTPUsername", page);
    ui.txtSMTPUsername->hide();
    ui.txtSMTPPassword = textBox("txtSMTPPassword", page);
    ui.txtSMTPPassword->setEchoMode(QLineEdit::Password);
    ui.txtSMTPPassword->hide();
    ui.lblSMTPPasswordUnreadable =
        named(colouredLabel(QStringLiteral("SMTP password: ") + QString::fromUtf8(unreadablePassword), "red", page),
              "lblSMTPPasswordUnreadable");
    ui.lblSMTPPasswordUnreadable->hide();

    auto* grid = new QGridLayout(page);
    // The SMTP and DNS labels share cell (0,0), and their boxes share the server row.
    // ShowSMTPSettings hides the DNS pair, so only one of each is visible.
    grid->addWidget(ui.lblSMTPServer, 0, 0);
    grid->addWidget(ui.lblDNSServer, 0, 0);
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(ui.txtSMTPServer, 1);
    serverRow->addWidget(ui.txtDNSServer, 1);
    serverRow->addWidget(ui.cmdSMTPAuthentication);
    serverRow->addWidget(ui.cmdTestSMTPAuthentication);
    // The server row spans all three columns, so the server box can stretch beside the two
    // buttons.
    grid->addLayout(serverRow, 1, 0, 1, 3);
    grid->addWidget(ui.cbEnableSMTPSSL, 2, 0, 1, 3);
    grid->addWidget(ui.lblSMTPPasswordUnreadable, 3, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Number of emails per SMTP connection:"), page), 4, 0);
    grid->addWidget(ui.txtSMTPConnectionCycle, 4, 1);
    grid->addWidget(colouredLabel(QStringLiteral("(Set to 0 for constant connection)"), "blue", page), 4, 2);
    grid->addWidget(new QLabel(QStringLiteral("HELO name (optional):"), page), 5, 0);
    grid->addWidget(ui.txtHELOName, 5, 1, 1, 2);
    // Column 2 takes the spare width and row 6 the spare height, which keeps the fields packed at
    // the top.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(6, 1);
    return page;
}

QWidget* frmConfiguration::buildResponsePage()
{
    auto* page = named(new QWidget, "pageResponse");
    // The controls must exist before the layout helpers place them. layOutResponseSteps returns
    // the row where step 3 begins.
    makeResponseControls(page);
    auto* grid = new QGridLayout(page);
    const int row = layOutResponseSteps(grid, page);
    layOutResponseServer(grid, page, row);
    return page;
}

void frmConfiguration::makeResponseControls(QWidget* page)
{
    ui.cbEnableBouncedEmail =
        named(new QCheckBox(QStringLiteral("Enable Bounced Email Checking"), page), "cbEnableBouncedEmail");
    ui.cbEnableBouncedEmail->setToolTip(QStringLiteral("Check to enable bounce handling feature."));
    ui.cbEnableUnsubscribeEmail =
        named(new QCheckBox(QStringLiteral("Enable Unsubscribe Email Checking"), page), "cbEnableUnsubscribeEmail");
    ui.cbEnableUnsubscribeEmail->setToolTip(QStringLiteral("Check to enable bounce handling feature."));
    ui.txtReturnPath = textBox("txtReturnPath",
                               page,
                               "Enter a valid email address.  If you enable bounce handling, enter the bouce account "
                               "email address.  Undeliverable emails are sent to this address.");
    ui.clbResponseServerType = named(new QComboBox(page), "clbResponseServerType");
    // The item order fixes the indices: 0 is POP3, the type load() falls back to when reading
    // fails.
    ui.clbResponseServerType->addItems({QStringLiteral("POP3"), QStringLiteral("IMAP4")});
    ui.lblIMAPFolder = named(new QLabel(QStringLiteral("IMAP Folder:"), page), "lblIMAPFolder");
    ui.txtResponseIMAPFolder = textBox("txtResponseIMAPFolder", page);
    ui.txtReturnPathPOPServer =
        textBox("txtReturnPathPOPServer", page, "Enter the name or IP address of the POP mail server.");
    ui.cmdTestPOPServerBounce =
        pictureButton("cmdTestPOPServerBounce", "Test", "Test the connection to the POP server", page);
    ui.cbEnablePOPSSL = named(
        new QCheckBox(QStringLiteral("This server requires an encrypted connection  (SSL)"), page), "cbEnablePOPSSL");
    ui.txtReturnPathPOPUsername =
        textBox("txtReturnPathPOPUsername", page, "Enter the username for the bounce account.");
    ui.txtReturnPathPOPPassword =
        textBox("txtReturnPathPOPPassword", page, "Enter the password for the bounce account.");
    ui.txtReturnPathPOPPassword->setEchoMode(QLineEdit::Password);
    ui.lblPOPPasswordUnreadable =
        named(colouredLabel(QString::fromUtf8(unreadablePassword), "red", page), "lblPOPPasswordUnreadable");
    ui.lblPOPPasswordUnreadable->hide();
    ui.cbEnableGlobalUnsubscribe =
        named(new QCheckBox(QStringLiteral("Enable Global Unsubscribe Feature"), page), "cbEnableGlobalUnsubscribe");
    ui.clbPOPCheckMinutes = named(new QComboBox(page), "clbPOPCheckMinutes");
    // Index i stands for i + 1 minutes: fillControls selects popCycleMinutes - 1, and
    // valuesFromControls adds the 1 back.
    ui.clbPOPCheckMinutes->addItems(config::popCycleItems());
}

// Steps 1 and 2: the two switches and the response address; the next free row.
int frmConfiguration::layOutResponseSteps(QGridLayout* grid, QWidget* page)
{
    // A row++ inside a call uses the row and then moves on. Traced: step 1 is at row 0, the two
    // checkboxes at rows 1 and 2 with the red note spanning both in columns 2–3, step 2 at row 3,
    // the address at row 4, the example at row 5.
    int row = 0;
    grid->addWidget(boldLabel(QStringLiteral("Step #1"), page), row, 0);
    grid->addWidget(new QLabel(QStringLiteral("Enable bounce and/or unsubscribe functionality"), page), row++, 1, 1, 3);
    grid->addWidget(ui.cbEnableBouncedEmail, row, 1);
    grid->addWidget(colouredLabel(QStringLiteral("The unsubscribe merge field needs to appear in your message when "
                                                 "using email unsubscribe"),
                                  "red",
                                  page),
                    row,
                    2,
                    2,
                    2);
    grid->addWidget(ui.cbEnableUnsubscribeEmail, ++row, 1);
    ++row;
    grid->addWidget(boldLabel(QStringLiteral("Step #2"), page), row, 0);
    grid->addWidget(
        new QLabel(QStringLiteral("Enter a POP Email account where you want to send Bounces and Unsubscribe "
                                  "requests.  (This should be a fresh, unused account)."),
                   page),
        row++,
        1,
        1,
        3);
    grid->addWidget(new QLabel(QStringLiteral("Email address for bounce/unsubscribe responses"), page), row, 1);
    grid->addWidget(ui.txtReturnPath, row++, 2, 1, 2);
    grid->addWidget(
        colouredLabel(QStringLiteral("Example: (bounces@yourdomain.example)"), "blue", page), row++, 2, 1, 2);
    // With the rows placed above, this returns 6.
    return row;
}

// Step 3, the server and its account, then the global unsubscribe and the checking cycle.
void frmConfiguration::layOutResponseServer(QGridLayout* grid, QWidget* page, int row)
{
    // Starting from row 6: step 3 is at 6, the type row at 7, the server row at 8, SSL at 9,
    // username at 10 and password at 11.
    grid->addWidget(boldLabel(QStringLiteral("Step #3"), page), row, 0);
    grid->addWidget(
        new QLabel(QStringLiteral("Enter the Server name, and the username and password for the above account."), page),
        row++,
        1,
        1,
        3);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(ui.clbResponseServerType);
    typeRow->addWidget(ui.lblIMAPFolder);
    typeRow->addWidget(ui.txtResponseIMAPFolder);
    typeRow->addStretch();
    grid->addWidget(new QLabel(QStringLiteral("Server type:"), page), row, 1);
    grid->addLayout(typeRow, row++, 2, 1, 2);
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(ui.txtReturnPathPOPServer, 1);
    serverRow->addWidget(ui.cmdTestPOPServerBounce);
    grid->addWidget(new QLabel(QStringLiteral("Server name or IP"), page), row, 1);
    grid->addLayout(serverRow, row++, 2, 1, 2);
    grid->addWidget(ui.cbEnablePOPSSL, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Username"), page), row, 1);
    grid->addWidget(ui.txtReturnPathPOPUsername, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Password"), page), row, 1);
    // There is no row++ here, because the warning below is placed from this row. At row - 2 it
    // spans three rows in column 3: with row at 11, that is rows 9 to 11, beside SSL, username and
    // password.
    grid->addWidget(ui.txtReturnPathPOPPassword, row, 2);
    grid->addWidget(colouredLabel(QStringLiteral("WARNING: Do not use a personal email account for unsubscribes or "
                                                 "bounces, Postvane reads the emails then DELETES them. Postvane will "
                                                 "delete all emails in the account once processed. "),
                                  "red",
                                  page),
                    row - 2,
                    3,
                    3,
                    1);
    // This moves past the password row; the unreadable-password note then takes row 12.
    ++row;
    grid->addWidget(ui.lblPOPPasswordUnreadable, row++, 2, 1, 2);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(ui.cbEnableGlobalUnsubscribe);
    bottomRow->addStretch();
    bottomRow->addWidget(new QLabel(QStringLiteral("Bounce/Unsubscribe checking cycle"), page));
    bottomRow->addWidget(ui.clbPOPCheckMinutes);
    // The empty stretch row pushes the global unsubscribe and cycle row to the foot of the page.
    grid->setRowStretch(row++, 1);
    grid->addLayout(bottomRow, row, 0, 1, 4);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
}

QWidget* frmConfiguration::buildMiscPage()
{
    auto* page = named(new QWidget, "pageMisc");
    ui.txtText1Label = textBox("txtText1Label", page);
    ui.txtText2Label = textBox("txtText2Label", page);
    ui.txtText3Label = textBox("txtText3Label", page);
    ui.txtNumeric1Label = textBox("txtNumeric1Label", page);
    ui.txtNumeric2Label = textBox("txtNumeric2Label", page);
    ui.txtNumeric3Label = textBox("txtNumeric3Label", page);
    ui.cbAlternateImportMode =
        named(new QCheckBox(QStringLiteral("Enable alternate import method"), page), "cbAlternateImportMode");
    ui.cbAlternateImportMode->setToolTip(QStringLiteral("Check to enable alternate import method"));
    ui.cmdDetails = pictureButton("cmdDetails", "Details", "Get details on the alternate import method", page);

    auto* grid = new QGridLayout(page);
    grid->addWidget(boldLabel(QStringLiteral("Custom Labels"), page), 0, 0, 1, 2);
    // Caption and box pairs in display order; the loop places them at rows 1 to 6.
    const std::pair<const char*, QLineEdit*> labels[] = {
        {"Text 1:", ui.txtText1Label},
        {"Text 2:", ui.txtText2Label},
        {"Text 3:", ui.txtText3Label},
        {"Numeric 1:", ui.txtNumeric1Label},
        {"Numeric 2:", ui.txtNumeric2Label},
        {"Numeric 3:", ui.txtNumeric3Label},
    };
    int row = 1;
    for (const auto& [caption, box] : labels) {
        box->setMinimumWidth(260);
        grid->addWidget(new QLabel(QString::fromUtf8(caption), page), row, 0);
        grid->addWidget(box, row++, 1);
    }
    // Row 7 stays empty as a 16-pixel gap before the import switch.
    grid->setRowMinimumHeight(row++, 16);
    grid->addWidget(ui.cbAlternateImportMode, row++, 0, 1, 3);
    auto* detailsRow = new QHBoxLayout;
    detailsRow->addWidget(
        colouredLabel(QStringLiteral("Switch to alternate import mode for larger lists."), "red", page));
    detailsRow->addWidget(ui.cmdDetails);
    detailsRow->addStretch();
    grid->addLayout(detailsRow, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);
    return page;
}

// key is a Qt::Key value. A shortcut fires only for its exact modifiers, so Alt+Shift+S would not
// trigger an Alt+S shortcut; one shortcut per modifier set covers all four combinations.
// WidgetWithChildrenShortcut makes them fire only while focus is inside this form.
void frmConfiguration::addShortcut(int key, void (frmConfiguration::*slot)())
{
    // Alt+key from any page of this window, whatever other modifier keys are down.
    const Qt::KeyboardModifiers extras[] = {
        Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier, Qt::ShiftModifier | Qt::ControlModifier};
    for (const Qt::KeyboardModifiers extra : extras) {
        auto* shortcut = new QShortcut(QKeySequence(QKeyCombination(Qt::AltModifier | extra, Qt::Key(key))), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    }
}

void frmConfiguration::load()
{
    // Every text box takes at most its column's width, so the save never cuts silently.
    const std::pair<QLineEdit*, QLatin1String> widths[] = {
        {ui.txtSMTPServer, core::column::smtpServer},
        {ui.txtSMTPUsername, core::column::smtpUsername},
        {ui.txtSMTPPassword, core::column::smtpPassword},
        {ui.txtHELOName, core::column::heloName},
        {ui.txtDNSServer, core::column::dnsServer},
        {ui.txtReturnPath, core::column::returnPathAddress},
        {ui.txtResponseIMAPFolder, core::column::responseImapFolder},
        {ui.txtReturnPathPOPServer, core::column::popServer},
        {ui.txtReturnPathPOPUsername, core::column::popUsername},
        {ui.txtReturnPathPOPPassword, core::column::popPassword},
        {ui.txtText1Label, core::column::text1Label},
        {ui.txtText2Label, core::column::text2Label},
        {ui.txtText3Label, core::column::text3Label},
        {ui.txtNumeric1Label, core::column::numeric1Label},
        {ui.txtNumeric2Label, core::column::numeric2Label},
        {ui.txtNumeric3Label, core::column::numeric3Label},
    };
    for (const auto& [box, column] : widths)
        box->setMaxLength(config::configurationColumnWidth(m_state.masterConnection, column).value_or(255));

    QString error;
    const std::optional<config::ConfigurationValues> values =
        config::loadConfiguration(m_state.masterConnection, &error);
    // When reading fails, the form shows empty fields with POP3 selected, OK disabled and m_loaded
    // left false. saveAndClose checks both, so neither the button nor Alt+S can save.
    if (!values) {
        TraceLog(error, true);
        ui.lblLoadError->setText(QStringLiteral("The settings could not be read, so they cannot be saved here: ") +
                                 error);
        ui.lblLoadError->show();
        ui.clbResponseServerType->setCurrentIndex(0);
        // setCurrentIndex(0) on a combo already at 0 emits no change signal, so the folder
        // visibility is applied by hand.
        applyServerType();
        ui.cmdOK->setEnabled(false);
        return;
    }
    fillControls(*values);
    m_loaded = true;
}

void frmConfiguration::fillControls(const config::ConfigurationValues& values)
{
    // popCycleMinutes 5 selects index 4. A value of 0 gives index -1, no selection, which
    // valuesFromControls reads back as 5.
    ui.clbPOPCheckMinutes->setCurrentIndex(values.popCycleMinutes - 1);
    ui.cbEnablePOPSSL->setChecked(values.enablePopSsl);
    ui.cbEnableSMTPSSL->setChecked(values.enableSmtpSsl);
    ui.cbEnableBouncedEmail->setChecked(values.enableBouncedEmail);
    ui.cbEnableUnsubscribeEmail->setChecked(values.enableUnsubscribeEmail);
    ui.txtReturnPathPOPServer->setText(values.popServer);
    ui.txtReturnPathPOPUsername->setText(values.popUsername);
    ui.txtReturnPathPOPPassword->setText(values.popPassword);
    ui.txtSMTPServer->setText(values.smtpServer);
    ui.txtSMTPUsername->setText(values.smtpUsername);
    ui.txtSMTPPassword->setText(values.smtpPassword);
    ui.txtReturnPath->setText(values.returnPathAddress);
    ui.txtDNSServer->setText(values.dnsServer);
    // findText gives -1 for a type the list lacks, which clears the selection and leaves
    // currentText empty. applyServerType is called directly because no signal comes when the index
    // stays the same.
    ui.clbResponseServerType->setCurrentIndex(ui.clbResponseServerType->findText(values.responseServerType));
    applyServerType();
    ui.txtResponseIMAPFolder->setText(values.responseImapFolder);
    ui.cbAlternateImportMode->setChecked(values.alternateImportMode);
    ui.txtNumeric1Label->setText(values.numeric1Label);
    ui.txtNumeric2Label->setText(values.numeric2Label);
    ui.txtNumeric3Label->setText(values.numeric3Label);
    ui.txtText1Label->setText(values.text1Label);
    ui.txtText2Label->setText(values.text2Label);
    ui.txtText3Label->setText(values.text3Label);
    ui.cbEnableGlobalUnsubscribe->setChecked(values.enableGlobalUnsubscribe);
    ui.txtSMTPConnectionCycle->setText(values.smtpConnectionCycle);
    ui.txtHELOName->setText(values.heloName);

    // This must follow the setText calls above. Setting the password texts fires textChanged,
    // whose handlers hide these labels, so showing the labels any earlier would be undone.
    m_smtpPasswordUnreadable = values.smtpPasswordUnreadable;
    m_popPasswordUnreadable = values.popPasswordUnreadable;
    ui.lblSMTPPasswordUnreadable->setVisible(values.smtpPasswordUnreadable);
    ui.lblPOPPasswordUnreadable->setVisible(values.popPasswordUnreadable);
}

config::ConfigurationValues frmConfiguration::valuesFromControls() const
{
    // The unreadable flags are copied as load() found them; typing a new password hides its label
    // but does not change the flag.
    config::ConfigurationValues values;
    values.smtpServer = ui.txtSMTPServer->text();
    values.enableSmtpSsl = ui.cbEnableSMTPSSL->isChecked();
    values.smtpUsername = ui.txtSMTPUsername->text();
    values.smtpPassword = ui.txtSMTPPassword->text();
    values.smtpConnectionCycle = ui.txtSMTPConnectionCycle->text();
    values.heloName = ui.txtHELOName->text();
    values.dnsServer = ui.txtDNSServer->text();
    values.enableBouncedEmail = ui.cbEnableBouncedEmail->isChecked();
    values.enableUnsubscribeEmail = ui.cbEnableUnsubscribeEmail->isChecked();
    values.returnPathAddress = ui.txtReturnPath->text();
    values.responseServerType = ui.clbResponseServerType->currentText();
    values.responseImapFolder = ui.txtResponseIMAPFolder->text();
    values.popServer = ui.txtReturnPathPOPServer->text();
    values.enablePopSsl = ui.cbEnablePOPSSL->isChecked();
    values.popUsername = ui.txtReturnPathPOPUsername->text();
    values.popPassword = ui.txtReturnPathPOPPassword->text();
    const int cycle = ui.clbPOPCheckMinutes->currentIndex();
    // Index i means i + 1 minutes; with no selection (-1) the value saved is 5.
    values.popCycleMinutes = cycle < 0 ? 5 : cycle + 1;
    values.enableGlobalUnsubscribe = ui.cbEnableGlobalUnsubscribe->isChecked();
    values.text1Label = ui.txtText1Label->text();
    values.text2Label = ui.txtText2Label->text();
    values.text3Label = ui.txtText3Label->text();
    values.numeric1Label = ui.txtNumeric1Label->text();
    values.numeric2Label = ui.txtNumeric2Label->text();
    values.numeric3Label = ui.txtNumeric3Label->text();
    values.alternateImportMode = ui.cbAlternateImportMode->isChecked();
    values.smtpPasswordUnreadable = m_smtpPasswordUnreadable;
    values.popPasswordUnreadable = m_popPasswordUnreadable;
    return values;
}

void frmConfiguration::ShowSMTPSettings()
{
    // The DNS pair shares its places with the SMTP controls (see buildMailServerPage), so this
    // keeps the SMTP set visible and the DNS set hidden.
    ui.txtDNSServer->hide();
    ui.lblDNSServer->hide();
    for (QWidget* shown : std::initializer_list<QWidget*>{ui.txtSMTPServer,
                                                          ui.lblSMTPServer,
                                                          ui.cmdSMTPAuthentication,
                                                          ui.cmdTestSMTPAuthentication,
                                                          ui.cbEnableSMTPSSL})
        shown->show();
}

void frmConfiguration::applyServerType()
{
    // Any text other than exactly "POP3", including IMAP4 or an empty selection, shows the folder
    // box.
    const bool imap = ui.clbResponseServerType->currentText() != QLatin1String("POP3");
    ui.lblIMAPFolder->setVisible(imap);
    ui.txtResponseIMAPFolder->setVisible(imap);
}

void frmConfiguration::normaliseConnectionCycle()
{
    // Rewrites the box in the canonical form of its leading number: " 25abc" becomes "25", "abc"
    // becomes "0" and "1e2" becomes "100".
    ui.txtSMTPConnectionCycle->setText(config::numberText(config::settingNumber(ui.txtSMTPConnectionCycle->text())));
}

bool frmConfiguration::eventFilter(QObject* watched, QEvent* event)
{
    // This runs only on focus loss, so the text is not reformatted while it is typed. The base
    // call returns false, so the box still gets its own focus-out event.
    if (watched == ui.txtSMTPConnectionCycle && event->type() == QEvent::FocusOut)
        normaliseConnectionCycle();
    return QWidget::eventFilter(watched, event);
}

void frmConfiguration::focusBox(QWidget* box)
{
    // Selects the tab whose page contains box and hands that page to showWhole when it is a
    // QScrollArea. A box on no page is only given focus.
    for (int page = 0; page < ui.tabSettings->count(); ++page) {
        if (ui.tabSettings->widget(page)->isAncestorOf(box)) {
            ui.tabSettings->setCurrentIndex(page);
            if (auto* view = qobject_cast<QScrollArea*>(ui.tabSettings->widget(page)))
                showWhole(view, box);
        }
    }
    box->setFocus();
}

void frmConfiguration::closeWindow()
{
    // Inside an MDI frame, the frame is closed so that it goes together with the form; otherwise
    // the form closes itself.
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()))
        frame->close();
    else
        close();
}

void frmConfiguration::saveAndClose()
{
    // This guard also covers Alt+S, which reaches this slot even while the OK button is disabled.
    if (!m_loaded || !ui.cmdOK->isEnabled())
        return;
    const config::ConfigurationValues values = valuesFromControls();
    // failure->box indexes the array below: 0 is the return path, 1 the server, 2 the username and
    // 3 the password. The indices validateConfiguration returns must match this order.
    if (const std::optional<config::ValidationFailure> failure = config::validateConfiguration(values)) {
        QWidget* const boxes[] = {
            ui.txtReturnPath, ui.txtReturnPathPOPServer, ui.txtReturnPathPOPUsername, ui.txtReturnPathPOPPassword};
        Prompt::message(this, failure->message, QMessageBox::Ok, QMessageBox::Critical);
        focusBox(boxes[failure->box]);
        return;
    }
    QString error;
    // When saving fails, the form stays open and keeps the user's edits, so the save can be tried
    // again.
    if (!config::saveConfiguration(m_state.masterConnection, values, &error)) {
        TraceLog(error, true);
        Prompt::critical(this, QStringLiteral("Error"), QStringLiteral("The settings were not saved: ") + error);
        return;
    }
    closeWindow();
}

void frmConfiguration::cancel()
{
    closeWindow();
}

void frmConfiguration::showAuthentication()
{
    // The dialogue gets the two hidden SMTP boxes themselves, the only place the form keeps the
    // SMTP user name and password.
    auto* dialog = new frmSMTPAuthentication(ui.txtSMTPUsername, ui.txtSMTPPassword, this);
    // The dialogue is parented to the form and deleted when closed, so nothing else needs to free
    // it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void frmConfiguration::testSmtpServer()
{
    // The test uses the fields as typed, saved or not. The HELO name given is the computer's name
    // from computerName(), not the txtHELOName box.
    config::SmtpTestInput input{ui.txtSMTPServer->text(),
                                ui.txtSMTPUsername->text(),
                                ui.txtSMTPPassword->text(),
                                ui.cbEnableSMTPSSL->isChecked(),
                                config::computerName()};
    auto* test = new frmTestSMTPServer(std::move(input), m_testTimeoutMs, this);
    test->setAttribute(Qt::WA_DeleteOnClose);
    test->setWindowModality(Qt::ApplicationModal);
    test->show();
}

void frmConfiguration::testMailbox()
{
    const std::pair<QLineEdit*, const char*> required[] = {
        {ui.txtReturnPathPOPServer, "You must specify a POP server"},
        {ui.txtReturnPathPOPUsername, "You must specify a username"},
        {ui.txtReturnPathPOPPassword, "You must specify a password"},
    };
    // The boxes are checked in order, so the first empty one is reported and focused. The test
    // window opens only when all three are filled.
    for (const auto& [box, message] : required) {
        if (box->text().isEmpty()) {
            Prompt::message(this, QString::fromUtf8(message));
            focusBox(box);
            return;
        }
    }
    config::MailboxTestInput input{ui.txtReturnPathPOPServer->text(),
                                   ui.txtReturnPathPOPUsername->text(),
                                   ui.txtReturnPathPOPPassword->text(),
                                   ui.cbEnablePOPSSL->isChecked(),
                                   ui.clbResponseServerType->currentText()};
    auto* test = new frmTestPOPServer(std::move(input), m_testTimeoutMs, this);
    test->setAttribute(Qt::WA_DeleteOnClose);
    test->setWindowModality(Qt::ApplicationModal);
    test->show();
}

void frmConfiguration::showImportDetails()
{
    Prompt::information(this,
                        QStringLiteral("Alternate Import Method"),
                        QStringLiteral("The alternate import method is a much faster method, but it has limitations "
                                       "regarding formatting. Dates, Times, and Zip Codes with leading zeros may "
                                       "experience problems with this method."));
}
