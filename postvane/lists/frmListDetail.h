#pragma once

#include "common/widgets/WaitCursor.h"
#include "postvane/lists/FilteredList.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class CustomButton;
class Grid;
class QComboBox;
class QLabel;
class QStackedWidget;
class frmListFind;

namespace lists {
class ListCardView;
}

// The list window: one mailing list (limited by a filter, both given at its opening; an empty
// filter for the whole list) in an editable grid, with the commands that work on that list. A child window of
// the main window, open at most once; the opener shows or hides the purge, de-dupe and import
// buttons after opening it.
class frmListDetail : public QWidget
{
    Q_OBJECT

public:
    // The windows of other parts that the buttons open, set by the opener; a command whose
    // window is not set says so.
    struct Openers
    {
        std::function<void(frmListDetail&)> purge; // frmPurgeList, modeless
        std::function<void(frmListDetail&)> exportList; // frmListExport, modal
        std::function<void(frmListDetail&)> listbriarImport; // frmListbriarImport, modal
        std::function<void(frmListDetail&)> suppressionImport; // frmSuppressionListImport; rebinds when closed
    };

    frmListDetail(AppState& state, const QString& listName, const QString& listFilter, QWidget* parent = nullptr);
    ~frmListDetail() override;

    const QString& listName() const { return m_list.listName(); }
    const QString& listFilter() const { return m_list.listFilter(); }
    Openers openers;

    // Puts the grid on a new record (also called by the openers of a new list).
    void cmdNew_Click();
    void deleteSelected();
    void showFind();
    void exportList();
    void purgeRecords();
    void removeDuplicates();
    void importSuppressionList();
    void importFromListbriar();
    // Reads the grid's records anew (after imports, de-dupe and the purge window's Done).
    void rebindGrid();
    // "Table View" or "Form View".
    void setView(int index);

    frmListFind* findDialog() const;

    struct Controls
    {
        Grid* GridEX1 = nullptr;
        QLabel* Shape1 = nullptr;
        QLabel* lblListName = nullptr;
        QComboBox* cboView = nullptr;
        CustomButton* cmdNew = nullptr;
        CustomButton* cmdDelete = nullptr;
        CustomButton* cmdFind = nullptr;
        CustomButton* cmdExportList = nullptr;
        CustomButton* cmdPurgeRecords = nullptr;
        CustomButton* cmdDeDupe = nullptr;
        CustomButton* cmdImport = nullptr;
        CustomButton* cmdImportFromListbriar = nullptr;
        CustomButton* cmdClose = nullptr;
        QStackedWidget* views = nullptr; // the grid or the cards
        lists::ListCardView* cards = nullptr;
    };
    Controls ui;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The steps of the opening.
    void setUpWindow();
    void createControls();
    void nameControls();
    void layOutControls();
    void connectCommands();
    void connectGrid();
    void load();
    void refreshCaptions();
    void trace(const char* step) const;
    // The grid's events.
    void validateCellValue(int column, const QVariant& oldValue, QVariant* newValue, bool* cancel);
    void validateRecord(bool* cancel);
    void keepNewRowEditing();
    void confirmDelete(int count, bool* cancel);
    void backToNewRow();
    void notAvailable(const QString& what);
    QString layoutFile(bool forWrite) const;

    AppState& m_state;
    lists::FilteredList m_list;
    QPointer<frmListFind> m_find;
    WaitCursor m_busy;
};
