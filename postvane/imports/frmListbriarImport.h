#pragma once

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

    QLabel* Image1;
    QLabel* Label1;
    QLabel* lblListbriar;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* txtUsername;
    QLabel* Label4;
    QLineEdit* txtPassword;
    QLabel* lblRecordcount;
    QCheckBox* cbImportEntireList;
    QCheckBox* cbDedupe;
    QCheckBox* cbCheckMasterBounceList;
    CustomButton* cmdCancel;
    CustomButton* cmdImport;

private:
    void setStatus(const QString& text);
    // Shows the failure; outcome says what became of the list.
    void failed(const QString& reason, const QString& outcome);

    AppState& m_state;
    QString m_listName;
};
