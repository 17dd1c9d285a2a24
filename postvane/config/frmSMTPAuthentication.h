#pragma once

#include <QDialog>

class CustomButton;
class QLineEdit;

// Edits the SMTP user name and password that the configuration window keeps in its hidden boxes
// until it saves. OK copies the two texts into those boxes; Cancel copies nothing.
class frmSMTPAuthentication : public QDialog
{
    Q_OBJECT

public:
    frmSMTPAuthentication(QLineEdit* keptUsername, QLineEdit* keptPassword, QWidget* parent = nullptr);

    struct Controls
    {
        QLineEdit* txtSMTPUsername = nullptr;
        QLineEdit* txtSMTPPassword = nullptr;
        CustomButton* cmdOK = nullptr;
        CustomButton* cmdCancel = nullptr;
    } ui;

private:
    void keepCredentials();

    QLineEdit* m_keptUsername;
    QLineEdit* m_keptPassword;
};
