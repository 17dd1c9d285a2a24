#pragma once

#include "common/widgets/WaitCursor.h"

#include <QDialog>
#include <QString>

class AppState;
class CustomButton;
class QCheckBox;
class QLabel;
class QLineEdit;

// The subscriber download from the Listbriar service into one list, with the list's account.
// A modal dialog: `frmListbriarImport window(state, listName, this); window.exec();`
class frmListbriarImport : public QDialog
{
    Q_OBJECT

public:
    frmListbriarImport(AppState& state, const QString& listName, QWidget* parent = nullptr);

    // The Import command.
    void importSubscribers();
    // Opens the service's management page in the browser.
    void openManagementPage();

    // The longest wait for the service's reply and its largest size (tests lower them).
    static int timeoutMs;
    static qint64 maxReplyBytes;

    struct Controls
    {
        QLabel* Image1 = nullptr;
        QLabel* Label1 = nullptr;
        QLabel* lblListbriar = nullptr;
        QLabel* Label2 = nullptr;
        QLabel* Label3 = nullptr;
        QLineEdit* txtUsername = nullptr;
        QLabel* Label4 = nullptr;
        QLineEdit* txtPassword = nullptr;
        QLabel* lblRecordcount = nullptr;
        QCheckBox* cbImportEntireList = nullptr;
        QCheckBox* cbDedupe = nullptr;
        QCheckBox* cbCheckMasterBounceList = nullptr;
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdImport = nullptr;
    } ui;

private:
    void makeControls();
    void layOut();
    // False (the box in focus) when the address or the password is missing.
    bool accountEntered();
    // Keeps the account and downloads the reply into the file; false when it failed (shown).
    bool download(const QString& replyFile);
    // Stores the reply's subscribers, then de-dupes and checks the list as chosen; false when it
    // failed (shown).
    bool storeSubscribers(const QString& replyFile, qint64* count);
    void setStatus(const QString& text);
    // Shows the failure; outcome says what became of the list.
    void failed(const QString& reason, const QString& outcome);

    AppState& m_state;
    QString m_listName;
    WaitCursor m_wait;
};
