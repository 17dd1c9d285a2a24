#pragma once

#include "postvane/config/ConfigurationSettings.h"

#include <QWidget>

class AppState;
class CustomButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QTabWidget;

// The configuration window: every setting of tblConfiguration that the programs read, loaded when
// the window opens and written back in one update on OK; the SMTP and mailbox tests run with the
// values as they stand. OK stays disabled when the row could not be read, so controls that were
// never filled cannot overwrite the settings.
class frmConfiguration : public QWidget
{
    Q_OBJECT

public:
    explicit frmConfiguration(AppState& state, QWidget* parent = nullptr);
    ~frmConfiguration() override;

    bool isLoaded() const { return m_loaded; }
    // How long a server test waits for each answer (10 s).
    void setServerTestTimeout(int milliseconds) { m_testTimeoutMs = milliseconds; }

    struct Controls
    {
        QTabWidget* tabSettings = nullptr;
        QLabel* lblLoadError = nullptr;
        // Mail Server Settings
        QLabel* lblSMTPServer = nullptr;
        QLineEdit* txtSMTPServer = nullptr;
        CustomButton* cmdSMTPAuthentication = nullptr;
        CustomButton* cmdTestSMTPAuthentication = nullptr;
        QCheckBox* cbEnableSMTPSSL = nullptr;
        QLabel* lblDNSServer = nullptr;
        QLineEdit* txtDNSServer = nullptr;
        QLineEdit* txtSMTPConnectionCycle = nullptr;
        QLineEdit* txtHELOName = nullptr;
        QLineEdit* txtSMTPUsername = nullptr; // hidden
        QLineEdit* txtSMTPPassword = nullptr; // hidden
        QLabel* lblSMTPPasswordUnreadable = nullptr;
        // Bounce/Unsubscribe Email Handling
        QCheckBox* cbEnableBouncedEmail = nullptr;
        QCheckBox* cbEnableUnsubscribeEmail = nullptr;
        QLineEdit* txtReturnPath = nullptr;
        QComboBox* clbResponseServerType = nullptr;
        QLabel* lblIMAPFolder = nullptr;
        QLineEdit* txtResponseIMAPFolder = nullptr;
        QLineEdit* txtReturnPathPOPServer = nullptr;
        CustomButton* cmdTestPOPServerBounce = nullptr;
        QCheckBox* cbEnablePOPSSL = nullptr;
        QLineEdit* txtReturnPathPOPUsername = nullptr;
        QLineEdit* txtReturnPathPOPPassword = nullptr;
        QLabel* lblPOPPasswordUnreadable = nullptr;
        QCheckBox* cbEnableGlobalUnsubscribe = nullptr;
        QComboBox* clbPOPCheckMinutes = nullptr;
        // Misc Settings
        QLineEdit* txtText1Label = nullptr;
        QLineEdit* txtText2Label = nullptr;
        QLineEdit* txtText3Label = nullptr;
        QLineEdit* txtNumeric1Label = nullptr;
        QLineEdit* txtNumeric2Label = nullptr;
        QLineEdit* txtNumeric3Label = nullptr;
        QCheckBox* cbAlternateImportMode = nullptr;
        CustomButton* cmdDetails = nullptr;
        CustomButton* cmdOK = nullptr;
        CustomButton* cmdCancel = nullptr;
    } ui;

public slots:
    void saveAndClose();
    void cancel();
    void showAuthentication();
    void testSmtpServer();
    void testMailbox();
    void showImportDetails();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    QWidget* buildMailServerPage();
    QWidget* buildResponsePage();
    void makeResponseControls(QWidget* page);
    int layOutResponseSteps(QGridLayout* grid, QWidget* page);
    void layOutResponseServer(QGridLayout* grid, QWidget* page, int row);
    QWidget* buildMiscPage();
    void addShortcut(int key, void (frmConfiguration::*slot)());
    void load();
    void fillControls(const config::ConfigurationValues& values);
    config::ConfigurationValues valuesFromControls() const;
    void ShowSMTPSettings();
    void applyServerType();
    void normaliseConnectionCycle();
    void focusBox(QWidget* box);
    void closeWindow();

    AppState& m_state;
    bool m_loaded = false;
    bool m_smtpPasswordUnreadable = false;
    bool m_popPasswordUnreadable = false;
    int m_testTimeoutMs = 10000;
};
