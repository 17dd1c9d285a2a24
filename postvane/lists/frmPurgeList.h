#pragma once

#include "postvane/lists/PurgeList.h"

#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class CustomButton;
class Grid;
class QGroupBox;
class QLabel;
class QRadioButton;

// The purge window: the bounced and unsubscribed rows of one list (the list and filter it was
// opened with, kept for its whole life), their counts, and Purge All / Purge Selected with an
// optional export of the rows first. Modeless; Done asks the list window to re-read its grid.
class frmPurgeList : public QWidget
{
    Q_OBJECT

public:
    // The list (and the filter that limits it, empty for the whole list) of the list window it
    // was opened from.
    frmPurgeList(AppState& state, QString listName, QString filter, QWidget* parent = nullptr);
    ~frmPurgeList() override;

    const QString& listName() const { return m_listName; }
    lists::PurgeKind kind() const;
    // The file the rows of the last purge were to be exported to; empty path for none.
    const lists::PurgeExport& chosenExport() const { return m_export; }

    struct Controls
    {
        QLabel* Label1 = nullptr;
        Grid* GridEX1 = nullptr;
        QLabel* Label2 = nullptr;
        QGroupBox* Frame1 = nullptr;
        QRadioButton* optBoth = nullptr;
        QRadioButton* optUnsubscribes = nullptr;
        QRadioButton* optBounces = nullptr;
        QLabel* lblTotal = nullptr;
        QLabel* lblUnsubscribes = nullptr;
        QLabel* lblBounces = nullptr;
        CustomButton* cmdPurgeAll = nullptr;
        CustomButton* cmdPurgeSelected = nullptr;
        CustomButton* cmdDone = nullptr;
    };
    Controls ui;

signals:
    // Done was chosen: the list window re-reads its grid.
    void done();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The steps of the opening.
    void createControls();
    void layOutControls();
    void connectCommands();
    void load();
    void LoadGrid();
    void LoadTotalCounts();
    using PurgeWork = std::function<std::optional<qint64>(const lists::Progress&, QString* error)>;
    // The deletion question; true on Yes.
    bool confirm(const QString& question);
    // A purge under the progress box; a failure is traced.
    std::optional<qint64> runPurge(const PurgeWork& purge, QString* error);
    void purgeAll();
    void purgeSelected();
    void finish();
    // The export question and dialog; false when the purge stops here.
    bool askExport();
    QString layoutPath(bool forWrite) const;

    AppState& m_state;
    QString m_listName;
    QString m_filter;
    lists::PurgeExport m_export;
};
