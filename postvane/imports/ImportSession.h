#pragma once

#include "common/widgets/WaitCursor.h"
#include "platform/db/Connection.h"
#include "postvane/imports/ListImport.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AppState;
class QTimer;
class QWidget;
class frmListImportStatus;

namespace imports {

class ImportRun;

// What the two import windows share once their checks have passed: the import window hides
// behind the progress window, a new list is made, the configured method imports the file, and the
// end, the Stop and the failure each leave the windows as the user expects. The session is a
// child of its import window and ends with it.
class ImportSession : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Completed,
        Stopped,
        Failed, // the error was shown; the import window shows again
        FileGone, // the file went away before the import began; the import window shows again
    };

    struct Request
    {
        ImportJob job; // table, file, fields and header names; the method is read from the settings
        bool newList = false;
        bool dedupe = false;
        bool suppress = false;
    };

    // The fixed pause before the progress window closes at the end.
    static int finishDelayMs;

    ImportSession(AppState& state, QWidget* importWindow, Request request);
    ~ImportSession() override;

    // Hides the import window, shows the progress window and goes on from the event loop.
    void start();
    frmListImportStatus* statusWindow() const;
    bool isActive() const { return m_active; }

signals:
    void buttonsEnabled(bool enabled);
    void ended(imports::ImportSession::Outcome outcome);

private:
    void begin();
    void stopAsked();
    void finishAfterWait();
    void failWith(const QString& error);
    void closeStatus();
    void end(Outcome outcome);

    AppState& m_state;
    QPointer<QWidget> m_window;
    Request m_request;
    QPointer<frmListImportStatus> m_status;
    db::Connection m_lists;
    std::unique_ptr<ImportRun> m_run;
    QTimer* m_finishTimer = nullptr;
    WaitCursor m_waitCursor;
    bool m_createdList = false;
    bool m_active = false;
};

} // namespace imports
