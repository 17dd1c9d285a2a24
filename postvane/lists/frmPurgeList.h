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
    explicit frmPurgeList(AppState& state, QWidget* parent = nullptr);
    ~frmPurgeList() override;

    const QString& listName() const { return m_listName; }
    lists::PurgeKind kind() const;

    QLabel* Label1;
    Grid* GridEX1;
    QLabel* Label2;
    QGroupBox* Frame1;
    QRadioButton* optBoth;
    QRadioButton* optUnsubscribes;
    QRadioButton* optBounces;
    QLabel* lblTotal;
    QLabel* lblUnsubscribes;
    QLabel* lblBounces;
    CustomButton* cmdPurgeAll;
    CustomButton* cmdPurgeSelected;
    CustomButton* cmdDone;

signals:
    // Done was chosen: the list window re-reads its grid.
    void done();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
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
    lists::PurgeExport chosenExport() const;
    QString layoutPath(bool forWrite) const;

    AppState& m_state;
    QString m_listName;
    QString m_filter;
};
