/*
 * Shows the campaigns in a grid and the mailing lists in a sorted list box, and lays every control
 * out by scaling fixed design rectangles to the window's size. Each command button or Alt shortcut
 * builds a campaign or list command object on fresh state from AppState and hands it this window,
 * which serves those objects as their window and forwards requests for other windows to the
 * ProjectListHost. The constructor builds the controls, loads both views, restores the grid layout
 * and starts two interval timers. A one-second timer polls running campaigns, and switching back
 * to this child window reloads both views. Read failures are traced and shown once until an
 * activation passes without one, and closing goes ahead only after the main window has allowed
 * shutdown.
 */
#include "postvane/ui/frmProjectList.h"

#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Grid.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/AppState.h"
#include "postvane/IntervalTimer.h"
#include "postvane/campaigns/CampaignCommands.h"
#include "postvane/campaigns/RunCampaign.h"
#include "postvane/campaigns/Scheduler.h"
#include "postvane/campaigns/frmSchedule.h"
#include "postvane/lists/ProgressWindow.h"
#include "postvane/lists/frmMergeLists.h"
#include "postvane/ui/PromptAdapter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>
#include <map>
#include <span>

namespace {

// The period handed to both IntervalTimers made in buildTimers, the schedule check and the
// response check.
constexpr int timerInterval = 60000;
// The client area the design rectangles below were laid out for, in pixels (15 twips each).
constexpr QSize designSize(852, 537);
// The window's background, set through its palette in the constructor.
const QColor windowGrey(0xDC, 0xDC, 0xDC);
// Fill of the title band Shape1, which placeControls stretches across the window.
const QColor bandColour(0xA8, 0x20, 0x00);

// Resolves the grid layout file "pl.dat" through Grid's read or write path helper, which chooses
// between the program folder and the data path; loadLayout asks for the read path and saveLayout
// for the write path.
QString layoutFile(const AppState& state, bool forWrite)
{
    const QString name = QStringLiteral("pl.dat");
    return forWrite ? Grid::layoutWritePath(name, state.programFolder(), state.dataPath())
                    : Grid::layoutReadPath(name, state.programFolder(), state.dataPath());
}

// Writes with the flag false; reportFailure writes its errors with the flag true.
void trace(const char* text)
{
    TraceLog(QString::fromLatin1(text), false);
}

// A timer handler's own timer is off while the handler works and runs again on every way out.
class OwnTimerStopped
{
public:
    explicit OwnTimerStopped(IntervalTimer& timer)
        : m_timer(timer)
    {
        m_timer.stop();
    }
    ~OwnTimerStopped() { m_timer.start(); }
    // Not copyable, so exactly one object restarts the timer.
    OwnTimerStopped(const OwnTimerStopped&) = delete;
    OwnTimerStopped& operator=(const OwnTimerStopped&) = delete;

private:
    IntervalTimer& m_timer;
};

} // namespace

// m_overview gets both connections and the data path; it supplies the campaign database, the list
// names, the run polling and the response checks used below.
frmProjectList::frmProjectList(AppState& state, ProjectListHost& mainForm, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_mainForm(mainForm)
    , m_overview(state.masterConnection, state.listConnection, state.dataPath())
{
    setObjectName(QStringLiteral("frmProjectList"));
    setWindowTitle(QStringLiteral("Postvane"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, windowGrey);
    setPalette(pal);
    // Must come first: every load below fills widgets that the build steps create.
    buildControls();
    // Coming back to this window (an editor saved or closed) puts the focus on the grid, on its
    // current row, so Return and the arrow keys work at once.
    setFocusProxy(ui.GridEX1);
    setDialogKeys(this, nullptr, nullptr); // Return and Space press a focused button

    trace("frmProjectList form load 1");
    setWindowIcon(m_mainForm.programIcon());
    trace("frmProjectList form load 2");
    LoadProjectList();
    trace("frmProjectList form load 3");
    LoadLists();
    trace("frmProjectList form load 4");
    // Makes the first list current at start, so list commands have a list to work on; an empty
    // list box leaves nothing current.
    if (ui.lbLists->count() > 0)
        ui.lbLists->setCurrentRow(0);
    trace("frmProjectList form load 5");
    // Runs only after the grid has been bound by LoadProjectList.
    loadLayout();
    trace("frmProjectList form load 6");
    // The two interval timers start last, once the grid and the list box hold their data.
    ControlTimers(true);
}

frmProjectList::~frmProjectList() = default;

void frmProjectList::buildControls()
{
    // Each build step only records its widgets in m_placed; geometry is set later in one pass by
    // placeControls.
    buildPictures();
    buildGrid();
    buildCampaignButtons();
    buildListPanel();
    buildRunLine();
    buildTimers();
    // Must follow the builders, because it installs the filter on every widget already in
    // m_placed.
    previewKeys();
    // Starting at the design size makes the first layout exactly the design; the minimum size is
    // then searched from the same rectangles.
    resize(designSize);
    placeControls();
    setMinimumSize(leastWholeSize());
}

// Records the widget with its design rectangle. keepSize true keeps its size and moves only its
// position, while false scales its size too. Nothing is shown here; placeControls applies the
// geometry.
void frmProjectList::place(QWidget* widget, const char* name, QRect design, bool keepSize)
{
    widget->setObjectName(QString::fromLatin1(name));
    m_placed.push_back({widget, design, keepSize});
}

QLabel* frmProjectList::picture(const char* name, const QString& text, QRect design, const QString& style)
{
    // Labels with style sheets take the place of the pictures; they always keep their design size.
    auto* label = new QLabel(text, this);
    label->setStyleSheet(style);
    place(label, name, design, true);
    return label;
}

void frmProjectList::addButtons(std::span<const ButtonDesign> designs)
{
    for (const ButtonDesign& b : designs) {
        const QString caption = QString::fromLatin1(b.caption);
        // The button is built one pixel wide at the design height, and the width it then has is
        // kept as its least width before setCaptionPictures widens it to the design size or more.
        auto* button = new CustomButton(caption, this, QSize(1, b.design.height()));
        const int leastWidth = button->width();
        button->setCaptionPictures(caption, b.design.size());
        button->setBackColor(QColor(CustomButton::defaultBackground));
        // An empty tooltip is skipped, as with Merge Lists.
        if (*b.toolTip)
            button->setToolTip(QString::fromLatin1(b.toolTip));
        // The button's own size: wider than the design when its caption needs it.
        place(button, b.name, QRect(b.design.topLeft(), button->size()), true);
        // A nonzero leastWidth is what marks an entry as a button, both for placedAt's row packing
        // and for the caption redraw in placeControls.
        m_placed.back().leastWidth = leastWidth;
        connect(button, &CustomButton::Click, this, b.command);
        // Stores the button in the Controls member that the design's member pointer names.
        ui.*b.button = button;
    }
}

void frmProjectList::buildPictures()
{
    // The band is placed at its design width here; placeControls widens it to the window each
    // time.
    ui.Shape1 = picture("Shape1", {}, {0, 0, 254, 35}, QStringLiteral("background:%1;").arg(bandColour.name()));
    ui.Image1 = picture("Image1",
                        QStringLiteral("Postvane"),
                        {8, 2, 131, 33},
                        QStringLiteral("color:white; font-size:18px; font-weight:bold;"));
    ui.Image2 = picture("Image2",
                        QStringLiteral("Campaigns"),
                        {8, 44, 110, 22},
                        QStringLiteral("color:#7a1800; font-size:14px; font-weight:bold;"));
    ui.Image3 = picture("Image3",
                        QStringLiteral("Mailing Lists"),
                        {600, 40, 139, 22},
                        QStringLiteral("color:#7a1800; font-size:14px; font-weight:bold;"));
    ui.Image4 = picture("Image4",
                        QStringLiteral("postvane"),
                        {632, 464, 172, 65},
                        QStringLiteral("color:#b8b8b8; font-size:30px; font-style:italic; font-weight:bold;"));
    ui.Image4->setAlignment(Qt::AlignRight | Qt::AlignBottom);
}

void frmProjectList::buildGrid()
{
    ui.GridEX1 = new Grid(this);
    // Not keepSize, so the grid's width and height scale with the window.
    place(ui.GridEX1, "GridEX1", {8, 64, 585, 361}, false);
    ui.GridEX1->setCaption(QStringLiteral("CampaignID"), QStringLiteral("ID"));
    ui.GridEX1->setCaption(QStringLiteral("CampaignName"), QStringLiteral("Campaign Name"));
    ui.GridEX1->setCaption(QStringLiteral("ListName"), QStringLiteral("List"));
    ui.GridEX1->setCaption(QStringLiteral("LastRunOn"), QStringLiteral("Last Run"));
    ui.GridEX1->setCaption(QStringLiteral("Schedule"), QStringLiteral("Schedule"));
    ui.GridEX1->horizontalHeader()->setFixedHeight(19); // 285 twips
    // Activating a row does the same as the Edit button.
    connect(ui.GridEX1, &Grid::rowActivated, this, &frmProjectList::editCampaign);
}

void frmProjectList::buildCampaignButtons()
{
    // The command row is a little wider than the original picture buttons, so that the captions
    // drawn in place of their artwork fit; it still ends at the grid's right edge.
    // clang-format off
    static const ButtonDesign buttons[] = {
        {&Controls::cmdNew, "cmdNew", "&New", "Create new campaign", {8, 432, 52, 30}, &frmProjectList::newCampaign},
        {&Controls::cmdEdit, "cmdEdit", "&Edit", "Edit selected campaign", {66, 432, 52, 30}, &frmProjectList::editCampaign},
        {&Controls::cmdDelete, "cmdDelete", "&Delete", "Delete selected campaign", {124, 432, 60, 30}, &frmProjectList::deleteCampaign},
        {&Controls::cmdCopy, "cmdCopy", "&Copy", "Copy selected campaign", {190, 432, 52, 30}, &frmProjectList::copyCampaign},
        {&Controls::cmdRename, "cmdRename", "Rena&me", "Rename selected campaign", {248, 432, 64, 30}, &frmProjectList::renameCampaign},
        {&Controls::cmdSchedule, "cmdSchedule", "&Schedule", "Schedule selected campaign", {318, 432, 72, 30}, &frmProjectList::scheduleCampaign},
        {&Controls::cmdReports, "cmdReports", "Rep&orts", "View report for selected campaign", {396, 432, 64, 30}, &frmProjectList::showCampaignReports},
        {&Controls::cmdRun, "cmdRun", "R&un Campaign", "Run selected campaign", {466, 432, 127, 30}, &frmProjectList::runSelectedCampaign},
    };
    // clang-format on
    addButtons(buttons);
}

void frmProjectList::buildListPanel()
{
    ui.lbLists = new QListWidget(this);
    place(ui.lbLists, "lbLists", {604, 63, 240, 277}, false);
    // Sorted display means LoadLists and selectList find items by their text, never by their row.
    ui.lbLists->setSortingEnabled(true);
    connect(ui.lbLists, &QListWidget::itemDoubleClicked, this, &frmProjectList::editList);

    // The list panel's buttons: two columns under the list box.
    // clang-format off
    static const ButtonDesign listButtons[] = {
        {&Controls::cmdNewList, "cmdNewList", "Ne&w List", "Create new list", {604, 346, 116, 26}, &frmProjectList::newList},
        {&Controls::cmdCopyList, "cmdCopyList", "Cop&y List", "Copy selected list", {604, 376, 116, 26}, &frmProjectList::copyList},
        {&Controls::cmdImport, "cmdImport", "Im&port", "Import records", {604, 406, 116, 26}, &frmProjectList::importList},
        {&Controls::cmdMergeLists, "cmdMergeLists", "Merge Lists", "", {604, 436, 116, 26}, &frmProjectList::mergeLists},
        {&Controls::cmdEditList, "cmdEditList", "Edit &List", "Edit selected list", {728, 346, 116, 26}, &frmProjectList::editList},
        {&Controls::cmdDeleteList, "cmdDeleteList", "Delete L&ist", "Delete selected list", {728, 376, 116, 26}, &frmProjectList::deleteList},
        {&Controls::cmdRenameList, "cmdRenameList", "Rename Lis&t", "Rename selected list", {728, 406, 116, 26}, &frmProjectList::renameList},
    };
    // clang-format on
    addButtons(listButtons);
}

void frmProjectList::buildRunLine()
{
    // Each running campaign's progress, one line each, under the commands.
    ui.lblRunning = new QLabel(this);
    place(ui.lblRunning, "lblRunning", {8, 466, 585, 44}, false);
    ui.lblRunning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui.lblRunning->setStyleSheet(QStringLiteral("color:#00007f;"));
    // The run poll is started at once and runs apart from ControlTimers, which handles only the
    // two interval timers.
    m_runTimer = new QTimer(this);
    m_runTimer->setInterval(1000);
    connect(m_runTimer, &QTimer::timeout, this, &frmProjectList::refreshRuns);
    m_runTimer->start();
}

void frmProjectList::buildTimers()
{
    // Created stopped; ControlTimers starts and stops both together. The manualTimers service is
    // handed to each one.
    ui.ScheduleCheck = new IntervalTimer(timerInterval, m_state.services.manualTimers, this);
    ui.ScheduleCheck->setObjectName(QStringLiteral("ScheduleCheck"));
    connect(ui.ScheduleCheck, &IntervalTimer::timeout, this, &frmProjectList::scheduleTick);
    ui.timerCheckBounced = new IntervalTimer(timerInterval, m_state.services.manualTimers, this);
    ui.timerCheckBounced->setObjectName(QStringLiteral("timerCheckBounced"));
    connect(ui.timerCheckBounced, &IntervalTimer::timeout, this, &frmProjectList::responseTick);
}

void frmProjectList::previewKeys()
{
    // Key preview: the Alt shortcuts reach the window whichever control has the focus.
    for (const Placed& placed : m_placed)
        placed.widget->installEventFilter(this);
    // The two item views' viewports get the filter as well as the views themselves.
    ui.GridEX1->viewport()->installEventFilter(this);
    ui.lbLists->viewport()->installEventFilter(this);
}

std::vector<QRect> frmProjectList::placedAt(QSize size) const
{
    // Positions scale with the window; the grid and the list box also scale their size.
    const double sx = double(size.width()) / designSize.width();
    const double sy = double(size.height()) / designSize.height();
    std::vector<QRect> rects;
    for (const Placed& placed : m_placed) {
        const QRect& d = placed.design;
        QPoint at(qRound(d.x() * sx), qRound(d.y() * sy));
        QSize own = placed.keepSize ? d.size() : QSize(qRound(d.width() * sx), qRound(d.height() * sy));
        // Buttons only shrink when the window is narrower than the design: the width becomes the
        // scaled design width, but never below the least width and never above the design width.
        // For example, cmdRun's 127 at sx 0.5 gives 64 unless its least width is larger.
        if (placed.leastWidth > 0 && sx < 1)
            own.setWidth(std::max(placed.leastWidth, std::min(d.width(), qRound(d.width() * sx))));
        if (placed.keepSize) {
            // Its margin to the right and bottom edges scales too, so a narrower window never cuts
            // it off; nor is it moved past the left or top edge.
            at.setX(std::max(
                0, std::min(at.x(), size.width() - qRound((designSize.width() - d.right() - 1) * sx) - own.width())));
            at.setY(std::max(
                0,
                std::min(at.y(), size.height() - qRound((designSize.height() - d.bottom() - 1) * sy) - own.height())));
        }
        rects.emplace_back(at, own);
    }
    // A row of buttons keeps to the span it was designed across: a button the scaling brought
    // nearer its neighbour than `gap` moves along, first away from the row's start, then back from
    // its end, so the gaps shrink before any caption is cut.
    constexpr int gap = 3;
    // Only buttons (leastWidth > 0) join a row; entries with the same design top form one row.
    std::map<int, std::vector<size_t>> rows; // design top -> the row's buttons, left to right
    for (size_t i = 0; i < m_placed.size(); ++i) {
        if (m_placed[i].leastWidth > 0)
            rows[m_placed[i].design.y()].push_back(i);
    }
    for (auto& [top, row] : rows) {
        // Ordered by scaled x, not by table order.
        std::sort(row.begin(), row.end(), [&](size_t a, size_t b) { return rects[a].x() < rects[b].x(); });
        // Forward pass: each button is pushed right until it is at least `gap` pixels past the one
        // before it.
        for (size_t k = 1; k < row.size(); ++k)
            rects[row[k]].moveLeft(std::max(rects[row[k]].x(), rects[row[k - 1]].right() + 1 + gap));
        // The row's end is the scaled right edge of its last button's design; the last button is
        // pulled back so it ends there.
        const int end = qRound((m_placed[row.back()].design.right() + 1) * sx);
        rects[row.back()].moveLeft(std::min(rects[row.back()].x(), end - rects[row.back()].width()));
        // Backward pass: each earlier button is pulled left to keep `gap` from the next. This can
        // push the row's first button past its start; wholeAt then rejects that size.
        for (size_t k = row.size() - 1; k > 0; --k)
            rects[row[k - 1]].moveLeft(
                std::min(rects[row[k - 1]].x(), rects[row[k]].x() - gap - rects[row[k - 1]].width()));
    }
    return rects;
}

// A size counts as whole when every placed control except the title band and the logo lies inside
// the window, and no two controls in `worked` overlap. Images 1 to 3 only have to fit inside the
// window; they may overlap.
bool frmProjectList::wholeAt(QSize size) const
{
    const std::vector<QRect> rects = placedAt(size);
    const QRect window(QPoint(0, 0), size);
    // What a user reads or works: the buttons, the grid, the list box and the line of the runs.
    const auto worked = [&](const QWidget* w) {
        return qobject_cast<const CustomButton*>(w) || w == ui.GridEX1 || w == ui.lbLists || w == ui.lblRunning;
    };
    for (size_t i = 0; i < m_placed.size(); ++i) {
        const QWidget* w = m_placed[i].widget;
        if (w == ui.Shape1 || w == ui.Image4)
            continue;
        // One control outside the window is enough to reject the size.
        if (!window.contains(rects[i]))
            return false;
        if (!worked(w))
            continue;
        // Each pair is checked once, from i forwards.
        for (size_t j = i + 1; j < m_placed.size(); ++j) {
            if (worked(m_placed[j].widget) && rects[i].intersects(rects[j]))
                return false;
        }
    }
    return true;
}

QSize frmProjectList::leastWholeSize() const
{
    // Each side shrinks from the design until the next pixel would cut or cover a control, then
    // both together grow until the window is whole at both.
    QSize least = designSize;
    // The width is searched at the design height and the height at the design width. Each side
    // alone may still fail once both shrink together, which is why the last loop grows both sides.
    while (least.width() > 1 && wholeAt(QSize(least.width() - 1, designSize.height())))
        least.rwidth() -= 1;
    while (least.height() > 1 && wholeAt(QSize(designSize.width(), least.height() - 1)))
        least.rheight() -= 1;
    // Growth stops at the design width even if the window is still not whole; boundedTo keeps the
    // result within the design.
    while (!wholeAt(least) && least.width() < designSize.width())
        least += QSize(1, 1);
    return least.boundedTo(designSize);
}

void frmProjectList::placeControls()
{
    const std::vector<QRect> rects = placedAt(size());
    for (size_t i = 0; i < m_placed.size(); ++i) {
        const Placed& placed = m_placed[i];
        // Caption pictures are redrawn only when a button's width actually changes. The
        // static_cast relies on leastWidth being set only by addButtons.
        if (placed.leastWidth > 0 && placed.widget->width() != rects[i].width()) {
            auto* button = static_cast<CustomButton*>(placed.widget);
            button->setCaptionPictures(button->caption(), rects[i].size());
        }
        placed.widget->setGeometry(rects[i]);
    }
    // The title band always spans the window.
    ui.Shape1->resize(width(), ui.Shape1->height());
    // Lowered so the title text Image1, which sits on the band, is drawn above it.
    ui.Shape1->lower();
    // The logo is only a picture: where the window is too small for it beside the list panel's
    // buttons, it gives way.
    const QRect logo = ui.Image4->geometry();
    // The logo also hides when it falls partly outside the window.
    bool covers = !rect().contains(logo);
    for (const Placed& placed : m_placed)
        covers = covers || (qobject_cast<CustomButton*>(placed.widget) && placed.widget->geometry().intersects(logo));
    ui.Image4->setVisible(!covers);
}

void frmProjectList::ControlTimers(bool run)
{
    for (IntervalTimer* timer : {ui.ScheduleCheck, ui.timerCheckBounced}) {
        if (run)
            timer->start();
        else
            timer->stop();
    }
}

// The grid's database is replaced only when the overview names a different one. On any failure the
// error is reported and the grid keeps whatever it showed before, and the record source is set and
// rebound on every call.
void frmProjectList::LoadProjectList()
{
    trace("activate 3-1");
    QString error;
    const QString database = m_overview.campaignDatabase();
    if (ui.GridEX1->database() != database && !ui.GridEX1->setDatabase(database, &error)) {
        reportFailure(QStringLiteral("The campaigns could not be read:"), error);
        return;
    }
    trace("activate 3-2");
    ui.GridEX1->setRecordSource(campaigns::CampaignOverview::recordSource());
    trace("activate 3-3");
    if (!ui.GridEX1->rebind(&error)) {
        reportFailure(QStringLiteral("The campaigns could not be read:"), error);
        return;
    }
    trace("activate 3-4");
}

void frmProjectList::LoadLists()
{
    // The current list is remembered by its text, because clear() drops the items.
    const QString selected = ui.lbLists->currentItem() ? ui.lbLists->currentItem()->text() : QString();
    QString error;
    const QStringList names = m_overview.listNames(&error);
    // A non-empty error decides the report, but the names that came back still fill the box.
    if (!error.isEmpty())
        reportFailure(QStringLiteral("The mailing lists could not be read:"), error);
    ui.lbLists->clear();
    ui.lbLists->addItems(names);
    const QList<QListWidgetItem*> found = ui.lbLists->findItems(selected, Qt::MatchExactly);
    // A list that has gone away leaves nothing current.
    if (!selected.isEmpty() && !found.isEmpty())
        ui.lbLists->setCurrentItem(found.first());
}

void frmProjectList::loadLayout()
{
    const QString layoutPath = layoutFile(m_state, false);
    // With no saved file the grid keeps its defaults and nothing is reported.
    if (!QFileInfo::exists(layoutPath))
        return;
    QString error;
    if (ui.GridEX1->loadLayout(layoutPath, &error)) {
        // After a successful load the font is set to 8.25 and the columns are widened to their
        // contents.
        ui.GridEX1->setFontSize(8.25);
        ui.GridEX1->widenToContents();
    } else
        reportFailure(QStringLiteral("The campaign list's layout could not be read:"), error);
}

void frmProjectList::saveLayout()
{
    QString error;
    if (!ui.GridEX1->saveLayout(layoutFile(m_state, true), &error))
        reportFailure(QStringLiteral("The campaign list's layout could not be saved:"), error);
}

void frmProjectList::reportFailure(const QString& what, const QString& error)
{
    // Every failure is traced, including those whose box is suppressed below.
    TraceLog(error, true);
    // activate reads this flag to decide whether to forget the failures already shown.
    m_failedSinceActivation = true;
    // The list reloads whenever it becomes active, closing this box included: a fault that lasts
    // is shown once, not at every activation.
    const QString text = what + QStringLiteral("\r\n\r\n") + error;
    if (m_shownFailures.contains(text))
        return;
    m_shownFailures << text;
    Prompt::message(this, text, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
}

void frmProjectList::refreshRuns()
{
    // Runs each second from m_runTimer. The label is rewritten on every poll, but the grid reloads
    // only when a run has ended.
    const campaigns::RunWatch::Update update = m_overview.pollRuns();
    ui.lblRunning->setText(campaigns::RunWatch::describe(update.running));
    if (!update.runEnded)
        return;
    const QVariant current = ui.GridEX1->value(QStringLiteral("CampaignID"));
    // Row 0 means no current row, since the grid's rows count from 1, as in reselect.
    const bool selected = ui.GridEX1->row() > 0 && ui.GridEX1->isRowSelected(ui.GridEX1->row());
    LoadProjectList();
    // An empty grid gives a null value, and nothing is reselected.
    if (!current.isNull())
        reselect(selected ? Reselect::Select : Reselect::MakeCurrent, current.toLongLong());
}

void frmProjectList::activate()
{
    setWindowIcon(m_mainForm.programIcon());
    trace("frmProjectList activate 1");
    // Cleared before the reloads, so any reportFailure during them sets it again.
    m_failedSinceActivation = false;
    LoadLists();
    trace("frmProjectList activate 2");
    // The current campaign is read before LoadProjectList rebinds the grid, so it can be found
    // again afterwards.
    const QVariant current = ui.GridEX1->value(QStringLiteral("CampaignID"));
    trace("frmProjectList activate 3");
    LoadProjectList();
    trace("frmProjectList activate 4");
    if (!current.isNull())
        reselect(Reselect::Select, current.toLongLong());
    if (!m_failedSinceActivation)
        m_shownFailures.clear(); // a fault that comes back later is shown again
    trace("frmProjectList activate 5");
}

std::optional<qint64> frmProjectList::selectedCampaign()
{
    // GetSelectedRow returns 0 when no row is selected; the commands then get nullopt.
    if (GetSelectedRow(*ui.GridEX1) == 0)
        return std::nullopt;
    return ui.GridEX1->value(QStringLiteral("CampaignID")).toLongLong();
}

// ---- what the campaign logic asks of the windows ----

void frmProjectList::setCurrentCampaignId(qint64 campaignId)
{
    m_state.currentCampaignId = campaignId;
}

void frmProjectList::showCampaignEditor()
{
    m_mainForm.showCampaignEditor();
}

void frmProjectList::showReports()
{
    // The reports window names the campaign of the grid's current row.
    m_mainForm.showReports(ui.GridEX1->value(QStringLiteral("CampaignName")).toString());
}

void frmProjectList::showSchedule()
{
    // Modal, on m_state.currentCampaignId, which the commands set through setCurrentCampaignId.
    frmSchedule dialog(
        m_state.masterConnection, m_state.currentCampaignId, m_state.dateOrder, m_state.services.now, this);
    dialog.exec();
}

void frmProjectList::showConfiguration()
{
    m_mainForm.showConfiguration();
}

void frmProjectList::setBusy(bool busy)
{
    m_waitCursor.set(busy);
}

void frmProjectList::reloadCampaigns(Reselect how, qint64 campaignId)
{
    LoadProjectList();
    reselect(how, campaignId);
}

void frmProjectList::reselect(Reselect how, qint64 campaignId)
{
    // MakeCurrent only moves the current row, Select also selects it, and None leaves the grid as
    // it is.
    if (how == Reselect::None)
        return;
    // Each row becomes current in turn until the campaign's row is reached.
    for (int row = 1; row <= ui.GridEX1->rowCount(); ++row) {
        // When the ID is not found, the last row is left current; an empty grid makes no change.
        ui.GridEX1->setRow(row);
        if (ui.GridEX1->value(QStringLiteral("CampaignID")).toLongLong() == campaignId) {
            if (how == Reselect::Select)
                ui.GridEX1->setRowSelected(row, true);
            return;
        }
    }
}

// ---- commands ----

void frmProjectList::newCampaign()
{
    // A fresh context and a temporary command object for each click, so every command sees the
    // current state.
    campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    campaigns::CampaignCommands(context, *this, prompts).newCampaign();
}

void frmProjectList::editCampaign()
{
    campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    campaigns::CampaignCommands(context, *this, prompts).editCampaign(selectedCampaign());
}

void frmProjectList::deleteCampaign()
{
    campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    campaigns::CampaignCommands(context, *this, prompts).deleteCampaign(selectedCampaign());
}

void frmProjectList::copyCampaign()
{
    campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    campaigns::CampaignCommands(context, *this, prompts).copyCampaign(selectedCampaign());
}

void frmProjectList::renameCampaign()
{
    campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    campaigns::CampaignCommands(context, *this, prompts).renameCampaign(selectedCampaign());
}

void frmProjectList::scheduleCampaign()
{
    campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    campaigns::CampaignCommands(context, *this, prompts).scheduleCampaign(selectedCampaign());
}

void frmProjectList::showCampaignReports()
{
    campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    campaigns::CampaignCommands(context, *this, prompts).showReports(selectedCampaign());
}

void frmProjectList::runSelectedCampaign()
{
    campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    campaigns::RunCommand(context, *this, prompts).run(selectedCampaign());
}

// ---- list panel ----

std::optional<QString> frmProjectList::selectedList() const
{
    const QListWidgetItem* item = ui.lbLists->currentItem();
    // A current item that is not selected counts as no list.
    if (!item || !item->isSelected())
        return std::nullopt;
    return item->text();
}

bool frmProjectList::selectList(const QString& name)
{
    const QList<QListWidgetItem*> found = ui.lbLists->findItems(name, Qt::MatchExactly);
    // false when no item has that exact name; the current item is then unchanged.
    if (found.isEmpty())
        return false;
    ui.lbLists->setCurrentItem(found.first());
    return true;
}

void frmProjectList::selectFirstList()
{
    if (ui.lbLists->count() > 0)
        ui.lbLists->setCurrentRow(0);
}

void frmProjectList::showListDetail(const QString& list)
{
    m_mainForm.openListDetail(list, QString());
}

void frmProjectList::newRecordInListDetail()
{
    m_mainForm.newRecordInListDetail();
}

void frmProjectList::showListImport()
{
    m_mainForm.showListImport();
}

void frmProjectList::showMergeLists()
{
    frmMergeLists dialog(m_state, this);
    dialog.exec();
}

lists::Progress frmProjectList::startProgress(const QString& text)
{
    // Replaces, and so destroys, any progress window still open; endProgress destroys the current
    // one.
    m_progress = std::make_unique<lists::ProgressWindow>(this);
    return m_progress->start(text);
}

void frmProjectList::endProgress()
{
    m_progress.reset();
}

void frmProjectList::runListCommand(void (lists::ListPanelCommands::*command)())
{
    // One context, one prompt adapter and one command object are made for each call, with this
    // window passed for both window roles that ListPanelCommands takes.
    lists::ListPanelContext context{m_state.masterConnection, m_state.listConnection, m_state.dataPath()};
    PromptAdapter prompts(this);
    lists::ListPanelCommands commands(context, *this, *this, prompts);
    (commands.*command)();
}

void frmProjectList::newList()
{
    runListCommand(&lists::ListPanelCommands::newList);
}

void frmProjectList::copyList()
{
    runListCommand(&lists::ListPanelCommands::copyList);
}

void frmProjectList::renameList()
{
    runListCommand(&lists::ListPanelCommands::renameList);
}

void frmProjectList::deleteList()
{
    runListCommand(&lists::ListPanelCommands::deleteList);
}

void frmProjectList::editList()
{
    runListCommand(&lists::ListPanelCommands::editList);
}

void frmProjectList::importList()
{
    runListCommand(&lists::ListPanelCommands::importList);
}

void frmProjectList::mergeLists()
{
    runListCommand(&lists::ListPanelCommands::mergeLists);
}

// ---- timers ----

void frmProjectList::scheduleTick()
{
    // Stopping the timer for the whole handler means a prompt's nested event loop cannot deliver a
    // second tick of the same timer.
    const OwnTimerStopped stopped(*ui.ScheduleCheck);
    const campaigns::CampaignContext context = m_state.campaignContext();
    PromptAdapter prompts(this);
    const campaigns::ScheduleTickResult result = campaigns::runScheduleTick(context, prompts);
    // The grid reloads only when the tick started a run.
    if (result.outcome == campaigns::ScheduleTickResult::Outcome::Started)
        LoadProjectList();
}

void frmProjectList::responseTick()
{
    const OwnTimerStopped stopped(*ui.timerCheckBounced);
    const campaigns::CampaignContext context = m_state.campaignContext();
    m_overview.checkResponses(context);
}

// ---- events ----

bool frmProjectList::runShortcut(int key)
{
    // The Alt letters match the & marks in the button captions, so M is Rename, U is Run and O is
    // Reports; Merge Lists has none. The first match runs, and true tells the caller the key was
    // used.
    static constexpr std::pair<int, void (frmProjectList::*)()> shortcuts[] = {
        {Qt::Key_N, &frmProjectList::newCampaign},
        {Qt::Key_E, &frmProjectList::editCampaign},
        {Qt::Key_D, &frmProjectList::deleteCampaign},
        {Qt::Key_C, &frmProjectList::copyCampaign},
        {Qt::Key_M, &frmProjectList::renameCampaign},
        {Qt::Key_S, &frmProjectList::scheduleCampaign},
        {Qt::Key_U, &frmProjectList::runSelectedCampaign},
        {Qt::Key_O, &frmProjectList::showCampaignReports},
        {Qt::Key_W, &frmProjectList::newList},
        {Qt::Key_Y, &frmProjectList::copyList},
        {Qt::Key_P, &frmProjectList::importList},
        {Qt::Key_L, &frmProjectList::editList},
        {Qt::Key_I, &frmProjectList::deleteList},
        {Qt::Key_T, &frmProjectList::renameList},
    };
    for (const auto& [shortcutKey, command] : shortcuts) {
        if (shortcutKey == key) {
            (this->*command)();
            return true;
        }
    }
    return false;
}

bool frmProjectList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only the Alt bit decides; Ctrl or Shift held as well change nothing.
        if ((key->modifiers() & Qt::AltModifier) && runShortcut(key->key()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmProjectList::keyPressEvent(QKeyEvent* event)
{
    // Covers keys the window receives itself, when no filtered control has the focus.
    if ((event->modifiers() & Qt::AltModifier) && runShortcut(event->key()))
        return;
    QWidget::keyPressEvent(event);
}

void frmProjectList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Every resize lays out all the controls again from their design rectangles.
    placeControls();
}

void frmProjectList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The hook is made once; until the window is shown inside an MDI area, each show tries again.
    if (m_activationHooked)
        return;
    // Becoming the active child window reloads the grid and the list box.
    auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (!sub || !sub->mdiArea())
        return;
    m_activationHooked = true;
    // Only a switch from another child window counts: the main window losing and regaining the
    // focus (a message box of a running command, another program) is no activation.
    connect(sub->mdiArea(), &QMdiArea::subWindowActivated, this, [this, sub](QMdiSubWindow* active) {
        if (!active)
            return;
        const bool wasActive = m_active;
        m_active = active == sub;
        if (m_active && !wasActive)
            activate();
    });
}

void frmProjectList::closeEvent(QCloseEvent* event)
{
    // Only the main window's agreement to close lets this window go.
    if (!m_state.shutdownAllowed) {
        event->ignore();
        return;
    }
    // Order on close: timers stop first, then the grid layout and the window placement are saved.
    ControlTimers(false);
    saveLayout();
    placement::SaveFormPlacement(this);
    event->accept();
}
