#pragma once

#include <QDialog>

class AppState;
class CustomButton;
class QComboBox;

// The list chooser for a campaign with several lists: once closed, listName() is the list chosen,
// or empty text for none.
class frmReportSelectList : public QDialog
{
    Q_OBJECT

public:
    explicit frmReportSelectList(AppState& state, QWidget* parent = nullptr);

    QString listName() const { return m_listName; }

    struct Controls
    {
        QComboBox* clbList = nullptr;
        CustomButton* cmdSelect = nullptr;
        CustomButton* cmdCancel = nullptr;
    } ui;

public slots:
    void selectList();
    void reject() override;

private:
    QString m_listName;
};
