#include "postvane/ui/frmProjectList.h"

#include "common/core/DataFolder.h"
#include "common/core/ListTables.h"
#include "common/core/Trace.h"
#include "common/widgets/Grid.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/AppState.h"
#include "postvane/IntervalTimer.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>

namespace {

constexpr int timerInterval = 60000;

QString layoutFile(const AppState& state, bool forWrite)
{
    const QString name = QStringLiteral("pl.dat");
    return forWrite ? Grid::layoutWritePath(name, state.programFolder(), state.dataPath())
                    : Grid::layoutReadPath(name, state.programFolder(), state.dataPath());
}

} // namespace

frmProjectList::frmProjectList(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_grid(new Grid(this))
    , m_lists(new QListWidget(this))
    , m_scheduleCheck(new IntervalTimer(timerInterval, state.services.manualTimers, this))
    , m_checkBounced(new IntervalTimer(timerInterval, state.services.manualTimers, this))
{
    setObjectName(QStringLiteral("frmProjectList"));
    setWindowTitle(QStringLiteral("Postvane"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xDC, 0xDC, 0xDC));
    setPalette(pal);

    auto* band = new QLabel(QStringLiteral("  Campaigns"), this);
    band->setObjectName(QStringLiteral("Shape1"));
    band->setStyleSheet(QStringLiteral("background:#A82000; color:white; font-weight:bold; padding:6px;"));
    auto* listsLabel = new QLabel(QStringLiteral("Mailing lists"), this);

    m_grid->setObjectName(QStringLiteral("GridEX1"));
    m_grid->setCaption(QStringLiteral("CampaignID"), QStringLiteral("ID"));
    m_grid->setCaption(QStringLiteral("CampaignName"), QStringLiteral("Campaign Name"));
    m_grid->setCaption(QStringLiteral("ListName"), QStringLiteral("List"));
    m_grid->setCaption(QStringLiteral("LastRunOn"), QStringLiteral("Last Run"));
    m_grid->setCaption(QStringLiteral("Schedule"), QStringLiteral("Schedule"));
    m_lists->setObjectName(QStringLiteral("lbLists"));
    m_lists->setSortingEnabled(true);
    m_scheduleCheck->setObjectName(QStringLiteral("ScheduleCheck"));
    m_checkBounced->setObjectName(QStringLiteral("timerCheckBounced"));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 8, 8);
    layout->addWidget(band, 0, 0, 1, 2);
    layout->addWidget(m_grid, 1, 0, 2, 1);
    layout->addWidget(listsLabel, 1, 1);
    layout->addWidget(m_lists, 2, 1);
    layout->setColumnStretch(0, 3);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(2, 1);

    LoadProjectList();
    LoadLists();
    if (m_lists->count() > 0)
        m_lists->setCurrentRow(0);
    const QString layoutPath = layoutFile(m_state, false);
    if (QFileInfo::exists(layoutPath)) {
        QString error;
        if (m_grid->loadLayout(layoutPath, &error))
            m_grid->setFontSize(8.25);
        else
            TraceLog(error, true);
    }
    ControlTimers(true);
}

QString frmProjectList::recordSource()
{
    return QStringLiteral(
        "select CampaignID, CampaignName, ListName, LastRunOn, "
        "case when StartTime is null or StartTime = '' then '' "
        "else StartDate || ' ' || StartTime || case when RepeatEvery > 0 then ' Repeatable' else '' end end "
        "as Schedule from tblCampaigns");
}

void frmProjectList::ControlTimers(bool run)
{
    for (IntervalTimer* timer : {m_scheduleCheck, m_checkBounced}) {
        if (run)
            timer->start();
        else
            timer->stop();
    }
}

void frmProjectList::LoadProjectList()
{
    QString error;
    if (m_grid->database() != m_state.masterConnection.path() &&
        !m_grid->setDatabase(m_state.masterConnection.path(), &error)) {
        TraceLog(error, true);
        return;
    }
    m_grid->setRecordSource(recordSource());
    if (!m_grid->rebind(&error))
        TraceLog(error, true);
}

void frmProjectList::LoadLists()
{
    const QString selected = m_lists->currentItem() ? m_lists->currentItem()->text() : QString();
    QString error;
    const QStringList names = ListTables(m_state.listConnection, ListRule::Offered, &error);
    if (!error.isEmpty())
        TraceLog(error, true);
    m_lists->clear();
    m_lists->addItems(names);
    const QList<QListWidgetItem*> found = m_lists->findItems(selected, Qt::MatchExactly);
    if (!selected.isEmpty() && !found.isEmpty())
        m_lists->setCurrentItem(found.first());
}

void frmProjectList::saveLayout()
{
    QString error;
    if (!m_grid->saveLayout(layoutFile(m_state, true), &error))
        TraceLog(error, true);
}

void frmProjectList::closeEvent(QCloseEvent* event)
{
    // Only the main window's agreement to close lets this window go.
    if (!m_state.shutdownAllowed) {
        event->ignore();
        return;
    }
    ControlTimers(false);
    saveLayout();
    placement::SaveFormPlacement(this);
    event->accept();
}
