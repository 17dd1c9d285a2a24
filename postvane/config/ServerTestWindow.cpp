/*
 * Builds the window both server tests share: a Status label, a word-wrapping list and a Continue
 * button, with its ServerTestRun's signals wired to it. startTest() sets the wait cursor, disables
 * Continue and starts the run. Each listed line passes through addLine() into the list. The run's
 * finished signal reaches endTest(), which clears the cursor, enables Continue and emits
 * testFinished(). Traced lines go to the trace log and never to the list.
 */
#include "postvane/config/ServerTestWindow.h"

#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QShortcut>
#include <QVBoxLayout>

namespace config {

ServerTestWindow::ServerTestWindow(const QString& caption, int timeoutMs, QWidget* parent)
    : QDialog(parent)
    , m_run(timeoutMs)
{
    setWindowTitle(caption);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);

    ui.Label1 = new QLabel(QStringLiteral("Status"), this);
    ui.Label1->setObjectName(QStringLiteral("Label1"));
    ui.lbList = new QListWidget(this);
    ui.lbList->setObjectName(QStringLiteral("lbList"));
    // Long server lines wrap inside the window rather than needing a sideways scroll.
    ui.lbList->setWordWrap(true);
    ui.lbList->setTextElideMode(Qt::ElideNone);
    ui.lbList->setResizeMode(QListView::Adjust);
    ui.lbList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.cmdContinue = new CustomButton(QStringLiteral("Continue"), this, QSize(80, 30));
    ui.cmdContinue->setObjectName(QStringLiteral("cmdContinue"));

    auto* buttons = ButtonRow({ui.cmdContinue});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 32, 8, 8);
    layout->addWidget(ui.Label1);
    layout->addWidget(ui.lbList);
    layout->addLayout(buttons);
    fixWindowBorder(this, QSize(541, 311)); // 8115 x 4665 twips

    // Continue and Alt+O both close the window, even while the dialogue still runs; the destructor
    // then stops the run.
    connect(ui.cmdContinue, &CustomButton::Click, this, &QDialog::close);
    setDialogKeys(this, ui.cmdContinue, nullptr);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_O), this), &QShortcut::activated, this, &QDialog::close);
    // These signals are emitted on the dialogue's thread and queued to this one, so addLine and
    // endTest run on the window's thread, in the order the dialogue emitted them.
    connect(&m_run, &ServerTestRun::listed, this, &ServerTestWindow::addLine);
    connect(&m_run, &ServerTestRun::traced, this, [](const QString& text) { TraceLog(text, false); });
    connect(&m_run, &ServerTestRun::finished, this, &ServerTestWindow::endTest);
}

ServerTestWindow::~ServerTestWindow()
{
    // Stops the dialogue before the list it writes to goes.
    m_run.stop();
}

QStringList ServerTestWindow::listedLines() const
{
    QStringList lines;
    for (int row = 0; row < ui.lbList->count(); ++row)
        lines << ui.lbList->item(row)->text();
    return lines;
}

void ServerTestWindow::startTest(ServerTestRun::Dialogue dialogue)
{
    // The cursor is set before the run starts, so it also covers a dialogue that finishes at once.
    m_wait.set(true);
    ui.cmdContinue->setEnabled(false);
    m_run.start(std::move(dialogue));
}

void ServerTestWindow::addLine(const QString& text, bool select)
{
    // The line ends the dialogue sends and receives are no text to read: a reply of several lines
    // shows as several lines of one entry.
    QString shown = text;
    // A reply "250-a\r\n250 b\r\n" becomes "250-a\n250 b": inner breaks stay as new lines inside
    // one item.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // The loop also strips a lone trailing CR, or several line ends in a row.
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    ui.lbList->addItem(shown);
    // count() - 1 is the row just added.
    if (select)
        ui.lbList->setCurrentRow(ui.lbList->count() - 1);
}

void ServerTestWindow::endTest()
{
    // Clears the wait cursor that startTest or showBusy set.
    m_wait.set(false);
    ui.cmdContinue->setEnabled(true);
    emit testFinished();
}

} // namespace config
