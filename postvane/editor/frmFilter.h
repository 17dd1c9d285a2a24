#pragma once

#include "postvane/editor/FilterRows.h"

#include <QDialog>

#include <functional>

class AppState;
class CustomButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The filter editor: one tblFilters row of a campaign (a new one for filter ID -1), and the named
// global filters that selection 47 uses. Modal; Accept writes the row and calls `accepted`.
class frmFilter : public QDialog
{
    Q_OBJECT

public:
    frmFilter(AppState& state, qint64 campaignId, qint64 filterId, QWidget* parent = nullptr);

    struct Controls
    {
        QLabel* Label1 = nullptr;
        QComboBox* clbSelection = nullptr;
        QComboBox* clbCriteria = nullptr;
        QComboBox* clbGlobalFilters = nullptr;
        CustomButton* cmdWhereNew = nullptr;
        CustomButton* cmdWhereDelete = nullptr;
        QLineEdit* txtValue1 = nullptr;
        QLabel* lblOR1 = nullptr;
        QLineEdit* txtValue2 = nullptr;
        QLabel* lblOR2 = nullptr;
        QLineEdit* txtValue3 = nullptr;
        CustomButton* cmdWhereFields = nullptr;
        CustomButton* cmdInfo = nullptr;
        QLabel* lblWhere = nullptr;
        QPlainTextEdit* txtWhere = nullptr;
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdAccept = nullptr;
    };
    Controls ui;

    // Called after a successful Accept (the campaign editor's LoadFilters).
    std::function<void()> accepted;

    void acceptFilter();
    void newNamedFilter();
    void deleteNamedFilter();
    void insertField();
    void showInfo();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void load();
    std::optional<int> chosenSelection() const;
    std::optional<editor::SelectionGroup> chosenGroup() const;
    void selectionChosen();
    void criterionChosen();
    void namedFilterChosen();
    void ArrangeCriteriaControls();
    void fillNamedFilters();
    void setValueBoxesShown(bool shown);
    void setNamedFilterControlsShown(bool shown);
    // Says why on screen; Accept then refuses, so the stored row keeps what it holds.
    void loadFailed(const QString& error);

    AppState& m_state;
    qint64 m_campaignId;
    qint64 m_filterId;
    QString m_loadError;
};
