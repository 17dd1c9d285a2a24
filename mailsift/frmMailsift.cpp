#include "mailsift/frmMailsift.h"

#include "common/widgets/FixedBorder.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QShortcut>

#include <unistd.h>

namespace mailsift {

frmMailsift::frmMailsift(ReaderEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , m_environment(std::move(environment))
    , m_debugMode(m_environment.debugMode)
{
    setObjectName(QStringLiteral("frmMailsift"));
    setWindowTitle(QStringLiteral("Mailsift"));
    fixWindowBorder(this, QSize(654, 185));

    ui.cmdCancel = new QPushButton(tr("Cancel"), this);
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    ui.cmdCancel->setGeometry(584, 8, 65, 25);
    ui.lbStatus = new QListWidget(this);
    ui.lbStatus->setObjectName(QStringLiteral("lbStatus"));
    ui.lbStatus->setGeometry(8, 40, 641, 134);
    ui.Timer1 = new QTimer(this);
    ui.Timer1->setObjectName(QStringLiteral("Timer1"));
    ui.Timer1->setInterval(30000);
    ui.Timer1->setSingleShot(true);

    endProcess = [this] { ::_exit(exitStatus()); };
    quit = [this] { QCoreApplication::exit(exitStatus()); };
    connect(ui.cmdCancel, &QPushButton::clicked, this, [this] {
        sayCancelled();
        endProcess();
    });
    // Return on the focused button presses it, and Esc is Cancel, as in every other window.
    ui.cmdCancel->setAutoDefault(true);
    connect(
        new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, ui.cmdCancel, &QPushButton::click);
    connect(ui.Timer1, &QTimer::timeout, this, [this] { endProcess(); });

    m_environment.yield = [this] { yieldToEvents(); };
    m_run = std::make_unique<ReaderRun>(m_environment);
    m_run->log().setStatusSink([this](const QString& line) { addStatusLine(line); });
}

void frmMailsift::addStatusLine(const QString& line)
{
    if (ui.lbStatus->count() >= maxStatusLines)
        delete ui.lbStatus->takeItem(0);
    ui.lbStatus->addItem(line);
    ui.lbStatus->setCurrentRow(ui.lbStatus->count() - 1);
    ui.lbStatus->scrollToBottom();
    ui.lbStatus->clearSelection();
}

void frmMailsift::yieldToEvents()
{
    QCoreApplication::processEvents();
}

void frmMailsift::startRun()
{
    if (m_debugMode)
        show();
    const RunEnd end = m_run->execute();
    m_runEnded = true;
    if (end == RunEnd::StartupFailed && !m_debugMode) {
        quit();
        return;
    }
    yieldToEvents();
    if (end != RunEnd::Finished && m_debugMode) {
        // The window stays with its status list, which says why, until the user closes it; the
        // check is over, so the button closes (it ends the process, as it did).
        ui.cmdCancel->setText(tr("Close"));
        return;
    }
    if (!m_debugMode) {
        // A hidden run ends itself, also when its mailbox could not be opened (the failure is traced).
        m_run->unload();
        quit();
        return;
    }
    ui.cmdCancel->setText(tr("Close"));
    ui.Timer1->start();
}

int frmMailsift::exitStatus() const
{
    // Cancelled before its end, the check did not run.
    return m_runEnded ? m_run->exitStatus() : 1;
}

void frmMailsift::sayCancelled()
{
    if (m_runEnded || m_cancelled)
        return;
    m_cancelled = true;
    m_run->cancel();
}

void frmMailsift::closeEvent(QCloseEvent* event)
{
    sayCancelled();
    m_run->unload();
    event->accept();
    // Closed in the middle of a run (debug mode yields between messages): end right here.
    quit();
    endProcess();
}

} // namespace mailsift
