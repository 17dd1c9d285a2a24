#pragma once

#include "postvane/imports/ImportSession.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class AppState;
class CustomButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class frmListImportStatus;

namespace imports {

// What the list import and the suppression-list import windows share: the file step with its
// dialog and header check, the field combos that offer the file's fields, the Alt shortcuts and
// the import session that runs once the window's own checks have passed.
class ImportWindow : public QWidget
{
    Q_OBJECT

public:
    ~ImportWindow() override;

    // The file box's header check (run when the focus leaves the box, and after the dialog).
    void CheckHeaderLine();
    void LoadFieldHeaders();
    void ClearFieldMatching();
    void EnableFieldMatching(bool enabled);
    // The file dialog (Browse).
    void browse();
    // The Import command.
    virtual void importFile() = 0;
    // Closes the window (its frame, when it is a child window of the main window).
    void closeWindow();

    // The running import, while there is one.
    ImportSession* session() const { return m_session; }
    frmListImportStatus* statusWindow() const;

    // The controls both windows have; each window's `ui` extends them.
    struct FileControls
    {
        QLineEdit* txtFilename = nullptr;
        CustomButton* cmdBrowse = nullptr;
        CustomButton* cmdImport = nullptr;
        CustomButton* cmdCancel = nullptr;
    };

signals:
    // An import ended (finished or stopped): the lists of the campaign list window are stale.
    void listsChanged();
    void closed();

protected:
    ImportWindow(AppState& state, QWidget* parent, Qt::WindowFlags flags);

    // Makes the file box and the two buttons into the window's ui; called first, so that they
    // come first in the focus chain as well.
    void makeFileControls(FileControls& controls);
    // The top of both windows: the title band, the heading, then the file box with Browse beside it.
    void addFileStep(QVBoxLayout* layout, QLabel* band, QLabel* heading);
    // Adds a field combo (a drop-down list, empty and disabled).
    QComboBox* addFieldCombo(const char* name);
    // Call once every control exists: shortcuts and the focus-out check.
    void finishControls();
    // The chosen field of a combo: 1..n, or 0 when none is chosen.
    static int chosenField(const QComboBox* combo);
    // The file checks every Import command starts with; false when one failed (shown).
    bool checkFileBox();
    // Starts the import; the window hides until it ends.
    void startSession(ImportSession::Request request);
    // After a failed import the window shows again; this puts the focus where the user goes on.
    virtual void importFailed() {}
    void fail(const QString& text, QWidget* focus);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    AppState& m_state;
    std::vector<QComboBox*> m_fieldCombos;

private:
    void loadFields(const HeaderLine& header);
    bool runShortcut(int key);
    void sessionEnded(ImportSession::Outcome outcome);

    FileControls* m_files = nullptr;
    QPointer<ImportSession> m_session;
    QString m_checkedPath; // the file box's text when its header was last checked
};

} // namespace imports
