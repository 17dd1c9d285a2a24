/*
 * Carries one import from the moment the import window's checks pass until its outcome goes out
 * through `ended`. `start` hides the import window and shows the progress window, then `begin`
 * runs from the event loop. It checks the file, opens a connection of its own, optionally makes
 * the list, reads the method from the settings and starts an `ImportRun` whose signals feed the
 * status text. Every way out (the finish after a fixed wait, a confirmed Stop, a failure, or a
 * file that has gone) clears the wait cursor, closes the progress window and calls `end`, which
 * clears `m_active` so later callbacks return at once.
 */
#include "postvane/imports/ImportSession.h"

#include "common/core/Trace.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/AppState.h"
#include "postvane/data/FeedbackPrompt.h"
#include "postvane/data/ListServices.h"
#include "postvane/imports/ImportRun.h"
#include "postvane/imports/frmListImportStatus.h"

#include <QFileInfo>
#include <QTimer>
#include <QWidget>

namespace imports {

// This value is shared by every session; after a declined Stop the timer starts again with the
// full delay, not with the time that was left.
int ImportSession::finishDelayMs = 2000;

ImportSession::ImportSession(AppState& state, QWidget* importWindow, Request request)
    : QObject(importWindow)
    , m_state(state)
    , m_window(importWindow)
    , m_request(std::move(request))
{}

ImportSession::~ImportSession()
{
    // The run's destructor stops it, so the record method commits what it stored and the bulk
    // method's transaction is dropped.
    m_run.reset();
    closeStatus();
}

frmListImportStatus* ImportSession::statusWindow() const
{
    return m_status;
}

void ImportSession::start()
{
    m_active = true;
    m_waitCursor.set(true);
    if (m_window)
        placement::frameOf(m_window)->hide();
    m_status = new frmListImportStatus(m_state.programFolder());
    connect(m_status, &frmListImportStatus::stopClicked, this, &ImportSession::stopAsked);
    m_status->show();
    m_status->setStatus(QStringLiteral("Importing records..."));
    // `begin` runs once `start` has returned to the event loop, and it checks `m_active` because
    // the session may have ended in between.
    QTimer::singleShot(0, this, &ImportSession::begin);
}

void ImportSession::begin()
{
    if (!m_active)
        return;
    // A missing file ends the session before any database work, and the import window's buttons
    // are enabled again.
    if (!QFileInfo(m_request.job.filePath).isFile()) {
        m_waitCursor.set(false);
        Prompt::message(
            nullptr, QStringLiteral("The filename specified does not exist"), QMessageBox::Ok, QMessageBox::Critical);
        emit buttonsEnabled(true);
        closeStatus();
        end(Outcome::FileGone);
        return;
    }

    // The import writes through a connection of its own, so the windows that go on working
    // meanwhile never write inside its transaction.
    QString error;
    // If this fails, `m_run` is still null, so `failWith` shows the error with no text about kept
    // rows.
    if (!m_lists.open(m_state.listConnection.path(), &error) || !prepareImportConnection(m_lists, &error)) {
        failWith(error);
        return;
    }
    data::Feedback feedback;
    feedback.message = data::promptMessages(nullptr);
    // This is set only from the result of creating the list, and `failWith` drops the list only
    // when it is set.
    if (m_request.newList)
        m_createdList = data::CreateNewList(m_lists, m_request.job.table, feedback);
    emit buttonsEnabled(false);

    const std::optional<bool> bulk = readAlternateImportMode(m_state.masterConnection, &error);
    if (!bulk) {
        failWith(error);
        return;
    }
    ImportJob job = m_request.job;
    job.method = *bulk ? ImportMethod::Bulk : ImportMethod::Record;
    job.dateOrder = m_state.dateOrder;
    // The chosen method is copied back into the request because the `finished` handler and
    // `failWith` read it from there later.
    m_request.job.method = job.method;
    auto now = m_state.services.now;
    m_run = std::make_unique<ImportRun>(
        m_lists, job, ImportRun::CleanUp{m_request.dedupe, m_request.suppress}, now, feedback);
    connect(m_run.get(), &ImportRun::progress, this, [this](int percent) {
        if (m_status)
            m_status->setStatus(QString::number(percent) + QStringLiteral("% completed"));
    });
    connect(m_run.get(), &ImportRun::phase, this, [this](const QString& text) {
        if (m_status)
            m_status->setStatus(text);
    });
    connect(m_run.get(), &ImportRun::finished, this, [this] {
        // The record method clears the wait cursor as soon as the run finishes; the bulk method
        // keeps it until `finishAfterWait`.
        if (m_request.job.method == ImportMethod::Record)
            m_waitCursor.set(false);
        m_finishTimer = new QTimer(this);
        m_finishTimer->setSingleShot(true);
        connect(m_finishTimer, &QTimer::timeout, this, &ImportSession::finishAfterWait);
        m_finishTimer->start(finishDelayMs);
    });
    connect(m_run.get(), &ImportRun::failed, this, &ImportSession::failWith);
    if (!m_run->start(&error))
        failWith(error);
}

void ImportSession::stopAsked()
{
    if (!m_active)
        return;
    // Pausing commits the record method's rows, and stopping the timer holds back the finish while
    // the question is open.
    if (m_run)
        m_run->setPaused(true);
    if (m_finishTimer)
        m_finishTimer->stop();
    const QMessageBox::StandardButton answer = Prompt::question(
        m_status, QStringLiteral("Warning"), QStringLiteral("Are you sure you want to stop importing the records?"));
    // The question runs its own event loop, so a failure or the end may have come in the meantime.
    if (!m_active)
        return;
    if (answer != QMessageBox::Yes) {
        if (m_run)
            m_run->setPaused(false);
        if (m_finishTimer)
            m_finishTimer->start(finishDelayMs);
        return;
    }
    m_waitCursor.set(false);
    if (m_run)
        m_run->stop();
    closeStatus();
    end(Outcome::Stopped);
}

void ImportSession::finishAfterWait()
{
    m_waitCursor.set(false);
    closeStatus();
    const QString summary = m_run ? QStringLiteral("\n\n") + importSummary(m_run->tally()) : QString();
    Prompt::message(nullptr, QStringLiteral("Import complete.") + summary, QMessageBox::Ok, QMessageBox::Information);
    end(Outcome::Completed);
}

void ImportSession::failWith(const QString& error)
{
    if (!m_active)
        return;
    if (m_run)
        m_run->stop();
    m_waitCursor.set(false);
    // What became of the list: the record method keeps the rows stored before the error, unless
    // the list it made goes again below.
    QString outcome;
    if (m_run) {
        // Only the record method importing into a list it did not make keeps rows. For example,
        // 120 rows added before an error give "The 120 rows stored before the error were kept.";
        // the bulk method, or a list that is dropped below, gives 0.
        const qint64 kept = m_request.job.method == ImportMethod::Record && !m_createdList ? m_run->tally().added : 0;
        if (kept == 0)
            outcome = QStringLiteral("\n\nNo row was added.");
        else if (kept == 1)
            outcome = QStringLiteral("\n\nThe row stored before the error was kept.");
        else
            outcome = QStringLiteral("\n\nThe %1 rows stored before the error were kept.").arg(kept);
    }
    Prompt::message(
        nullptr, QStringLiteral("Error during import: ") + error + outcome, QMessageBox::Ok, QMessageBox::NoIcon);
    emit buttonsEnabled(true);
    // Only a list this import made goes again; a table of that name made by anyone else stays.
    if (m_createdList) {
        QString ignored;
        // A failed drop is only logged; the failure itself has already been shown.
        if (!dropImportedList(m_lists, m_request.job.table, &ignored))
            TraceLog(ignored, true);
        // This is cleared so that the list is never dropped twice.
        m_createdList = false;
    }
    closeStatus();
    // Only a failure shows the import window again; after Completed and Stopped it stays hidden.
    if (m_window)
        placement::frameOf(m_window)->show();
    end(Outcome::Failed);
}

void ImportSession::closeStatus()
{
    if (m_status)
        m_status->close();
}

void ImportSession::end(Outcome outcome)
{
    // The run may be inside one of its own signals here: it goes with the session.
    m_active = false;
    emit ended(outcome);
}

} // namespace imports
