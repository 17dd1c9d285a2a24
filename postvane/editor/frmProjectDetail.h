#pragma once

#include "common/widgets/WaitCursor.h"
#include "postvane/editor/CampaignRecord.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class CustomButton;
class Grid;
class MessagePage;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTabWidget;
class frmInsertMergeFields;
namespace editor {
struct ListTotalsText;
}

// The campaign editor: one campaign on three pages - recipients, message, extras - loaded when it
// opens and written back in one update by Save; Cancel and the close box store nothing. It keeps
// the campaign it loaded, whatever CurrentCampaignID becomes while it is open. What its dialogs
// store - filters, several lists, new lists - is written when the dialog confirms it.
class frmProjectDetail : public QWidget
{
    Q_OBJECT

public:
    // What the editor asks of the main window.
    struct Hooks
    {
        // The list window on a whole list; `newRecord` starts a new record in it.
        std::function<void(const QString& list, bool newRecord)> showListWindow;
        // The campaign list window refills its list box (the editor has closed).
        std::function<void()> closed;
        // The owner of the modeless merge-field picker.
        QWidget* mainWindow = nullptr;
    };

    frmProjectDetail(AppState& state, Hooks hooks, QWidget* parent = nullptr);
    ~frmProjectDetail() override;

    qint64 campaignId() const { return m_campaignId; }

    struct Controls
    {
        QLabel* Shape1 = nullptr;
        QTabWidget* C1Tab1 = nullptr;
        // page 1
        QComboBox* clbList = nullptr;
        QListWidget* clbMultipleLists = nullptr;
        QCheckBox* cbUseMultipleLists = nullptr;
        CustomButton* cmdEditList = nullptr;
        CustomButton* cmdNewList = nullptr;
        CustomButton* cmdAddMultipleList = nullptr;
        CustomButton* cmdRemoveMultipleList = nullptr;
        QListWidget* lbFilters = nullptr;
        CustomButton* cmdNewFilter = nullptr;
        CustomButton* cmdEditFilter = nullptr;
        CustomButton* cmdRemoveFilter = nullptr;
        Grid* GridEX1 = nullptr;
        QLabel* lblRecipientCount = nullptr;
        QLabel* lblUnsubscribes = nullptr;
        QLabel* lblBounces = nullptr;
        // page 2
        MessagePage* message = nullptr;
        // page 3
        QLineEdit* txtCompletionStatusEmailAddress = nullptr;
        QComboBox* clbChainToCampaignID = nullptr;
        QLineEdit* txtMessagesPerHour = nullptr;
        QLineEdit* txtCharacterSet = nullptr;
        // bottom
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdClose = nullptr;
    };
    Controls ui;

    // The HTML body of the message page (its message-source rule sets it).
    QString f_sCurrentHTMLFile() const;
    void UpdateHTMLPreview();

    // Page 1.
    void LoadFilters();
    void LoadMultipleLists();
    void RefreshListPreview();
    void LoadTotalCounts();
    void applyMultipleListsMode();
    void addMultipleList();
    void removeMultipleList();
    void editList();
    void newList();
    void newFilter();
    void editFilter();
    void removeFilter();

    // Save (cmdClose) and Cancel (cmdCancel, Esc). Cancel closes at once when nothing was changed
    // and asks before it throws changes away.
    void save();
    void cancel();
    // A field differs from what the campaign had when the editor opened.
    bool hasChanges() const;
    // The pause between the update and the window's close (2000 ms; tests shorten it).
    void setSaveDelay(int milliseconds) { m_saveDelay = milliseconds; }

    // The rate check of the throttling box, as leaving it runs it.
    void checkRate();
    // The modeless picker on the subject, when open.
    frmInsertMergeFields* mergeFieldPicker() const;
    void openSubjectPicker();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    QWidget* buildRecipientsPage();
    void createRecipientsControls(QWidget* page);
    void layOutRecipientsPage(QWidget* page);
    void connectRecipientsPage();
    QWidget* buildExtrasPage();
    void load();
    // The campaign's fields as the window shows them (what Save stores).
    editor::CampaignFields shownFields() const;
    // Says why on screen and keeps Save from storing the empty boxes.
    void loadFailed(const QString& error);
    void activated();
    // The list the page works on: the chosen one of the several lists, else the single list.
    QString previewedList() const;
    void clearPreview();
    void showTotals(const editor::ListTotalsText& totals);
    QString layoutReadPath() const;
    QString layoutWritePath() const;

    AppState& m_state;
    Hooks m_hooks;
    qint64 m_campaignId;
    QString m_lastNewListName;
    QString m_loadError; // why the load failed; Save refuses while it is set
    QPointer<frmInsertMergeFields> m_picker;
    WaitCursor m_wait;
    int m_saveDelay = 2000;
    bool m_saving = false;
    bool m_loaded = false;
    editor::CampaignFields m_loadedFields; // as shown once the load was done
    bool m_watchingFrame = false;
};
