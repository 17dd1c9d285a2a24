/*
 * Shows one list's rows in an editable grid, with a card view of the same grid behind a view combo
 * box, and runs the list commands from buttons and Alt keys. The constructor builds, names, lays
 * out and connects the controls; load then binds the grid to the list and applies the remembered
 * sort and group keys, captions and saved layout. The grid's update and delete signals route
 * through validation slots that cancel through the pointer they are given. Closing stores any
 * pending edit first, then saves the sort memory and the layout.
 */
#include "postvane/lists/frmListDetail.h"

#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Grid.h"
#include "common/widgets/Prompt.h"
#include "postvane/AppState.h"
#include "postvane/data/FeedbackPrompt.h"
#include "postvane/data/ListServices.h"
#include "postvane/lists/ListCardView.h"
#include "postvane/lists/ListEditRules.h"
#include "postvane/lists/ListWindowSettings.h"
#include "postvane/lists/WindowLook.h"
#include "postvane/lists/frmListFind.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The layout file name; layoutFile turns it into a read path or a write path through the grid's
// helpers, and the two may differ.
constexpr const char* layoutName = "ll.dat";

} // namespace

// A filter of only spaces reaches the list as empty text.
frmListDetail::frmListDetail(AppState& state, const QString& listName, const QString& listFilter, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_list(state.listConnection, state.masterConnection, listName, listFilter.trimmed())
{
    // The order matters: controls must exist before they are named, laid out and connected, and
    // load runs last so the grid's signals already reach their slots.
    setUpWindow();
    createControls();
    nameControls();
    layOutControls();
    connectCommands();
    connectGrid();
    load();
}

void frmListDetail::setUpWindow()
{
    setObjectName(QStringLiteral("frmListDetail"));
    resize(948, 608); // 14220 x 9120 twips
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0xDC, 0xDC, 0xDC));
    setPalette(grey);
}

void frmListDetail::createControls()
{
    ui.GridEX1 = new Grid(this);
    ui.Shape1 = new QLabel(this);
    ui.lblListName = new QLabel(this);
    ui.cboView = new QComboBox(this);
    ui.cmdNew = new CustomButton(QStringLiteral("New"), this, QSize(64, 28));
    ui.cmdDelete = new CustomButton(QStringLiteral("Delete"), this, QSize(64, 28));
    ui.cmdFind = new CustomButton(QStringLiteral("Find"), this, QSize(64, 28));
    ui.cmdExportList = new CustomButton(QStringLiteral("Export"), this, QSize(64, 28));
    ui.cmdPurgeRecords = new CustomButton(QStringLiteral("Purge"), this, QSize(64, 28));
    ui.cmdDeDupe = new CustomButton(QStringLiteral("De-Dupe"), this, QSize(64, 28));
    ui.cmdImport = new CustomButton(QStringLiteral("Import"), this, QSize(64, 28));
    ui.cmdImportFromListbriar = new CustomButton(QStringLiteral("Listbriar"), this, QSize(64, 28));
    ui.cmdClose = new CustomButton(QStringLiteral("Close"), this, QSize(64, 28));
    ui.views = new QStackedWidget(this);
    // The card view takes the grid by reference, so it is created after GridEX1.
    ui.cards = new lists::ListCardView(*ui.GridEX1, this);
}

void frmListDetail::nameControls()
{
    // Object name and tooltip per control; a null tip leaves the control without one.
    const struct
    {
        QWidget* control;
        const char* name;
        const char* tip;
    } named[] = {
        {ui.GridEX1, "GridEX1", nullptr},
        {ui.Shape1, "Shape1", nullptr},
        {ui.lblListName, "lblListName", nullptr},
        {ui.cboView, "cboView", nullptr},
        {ui.cmdNew, "cmdNew", "Adds new record to list"},
        {ui.cmdDelete, "cmdDelete", "Deletes selected record"},
        {ui.cmdFind, "cmdFind", "Find records using seach text"},
        {ui.cmdExportList, "cmdExportList", "Exports list to text file"},
        {ui.cmdPurgeRecords, "cmdPurgeRecords", "Removes bounced and unsubscribed emails from list"},
        {ui.cmdDeDupe, "cmdDeDupe", "Removes duplicate email addresses from list"},
        {ui.cmdImport, "cmdImport", nullptr},
        {ui.cmdImportFromListbriar, "cmdImportFromListbriar", "Import subscribes from the Listbriar system"},
        {ui.cmdClose, "cmdClose", nullptr},
    };
    for (const auto& control : named) {
        control.control->setObjectName(QString::fromLatin1(control.name));
        if (control.tip)
            control.control->setToolTip(QString::fromLatin1(control.tip));
    }
}

// Title band, name row, grid (or cards), buttons.
void frmListDetail::layOutControls()
{
    ui.Shape1->setFixedHeight(40);
    ui.Shape1->setAutoFillBackground(true);
    ui.Shape1->setStyleSheet(lists::titleBandStyle() + QStringLiteral(" padding-left: 8px;"));
    ui.Shape1->setText(QStringLiteral("<b>List Detail</b>"));
    QFont bold = ui.lblListName->font();
    bold.setBold(true);
    ui.lblListName->setFont(bold);
    ui.cboView->addItems({QStringLiteral("Table View"), QStringLiteral("Form View")});
    // Page 0 is the grid and page 1 the cards, matching the combo's Table View and Form View
    // indexes that setView relies on.
    ui.views->addWidget(ui.GridEX1);
    ui.views->addWidget(ui.cards);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("List name:"), this));
    nameRow->addWidget(ui.lblListName);
    nameRow->addStretch();
    nameRow->addWidget(new QLabel(QStringLiteral("Select the View:"), this));
    nameRow->addWidget(ui.cboView);
    auto* buttons = new QHBoxLayout;
    for (CustomButton* button : {ui.cmdNew,
                                 ui.cmdDelete,
                                 ui.cmdFind,
                                 ui.cmdExportList,
                                 ui.cmdPurgeRecords,
                                 ui.cmdDeDupe,
                                 ui.cmdImport,
                                 ui.cmdImportFromListbriar})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(ui.cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(ui.Shape1);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addLayout(nameRow);
    body->addWidget(ui.views, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    // The suppression-list import button is hidden; its Click stays connected but no Alt key is
    // given to it.
    ui.cmdImport->hide();
}

void frmListDetail::connectCommands()
{
    connect(ui.cmdNew, &CustomButton::Click, this, &frmListDetail::cmdNew_Click);
    connect(ui.cmdDelete, &CustomButton::Click, this, &frmListDetail::deleteSelected);
    connect(ui.cmdFind, &CustomButton::Click, this, &frmListDetail::showFind);
    connect(ui.cmdExportList, &CustomButton::Click, this, &frmListDetail::exportList);
    connect(ui.cmdPurgeRecords, &CustomButton::Click, this, &frmListDetail::purgeRecords);
    connect(ui.cmdDeDupe, &CustomButton::Click, this, &frmListDetail::removeDuplicates);
    connect(ui.cmdImport, &CustomButton::Click, this, &frmListDetail::importSuppressionList);
    connect(ui.cmdImportFromListbriar, &CustomButton::Click, this, &frmListDetail::importFromListbriar);
    connect(ui.cmdClose, &CustomButton::Click, this, &QWidget::close);
    // Esc the grid did not use for an edit closes the window.
    setDialogKeys(this, nullptr, ui.cmdClose);
    connect(ui.cboView, &QComboBox::currentIndexChanged, this, &frmListDetail::setView);
    const struct
    {
        Qt::Key key;
        CustomButton* button;
    } keys[] = {
        {Qt::Key_A, ui.cmdNew},
        {Qt::Key_N, ui.cmdFind},
        {Qt::Key_D, ui.cmdDelete},
        {Qt::Key_X, ui.cmdExportList},
        {Qt::Key_R, ui.cmdPurgeRecords},
        {Qt::Key_M, ui.cmdDeDupe},
        {Qt::Key_C, ui.cmdClose},
    };
    for (const auto& key : keys) {
        // The key works only while focus is inside this window, so two open list windows do not
        // share it.
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key.key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        CustomButton* button = key.button;
        // A hidden button's key does nothing.
        connect(shortcut, &QShortcut::activated, this, [button] {
            // Emitting Click runs the same slot a mouse click does.
            if (!button->isHidden())
                emit button->Click();
        });
    }
}

void frmListDetail::connectGrid()
{
    connect(ui.GridEX1, &Grid::beforeCellUpdate, this, &frmListDetail::validateCellValue);
    connect(ui.GridEX1, &Grid::beforeRecordUpdate, this, &frmListDetail::validateRecord);
    connect(ui.GridEX1, &Grid::afterRecordUpdate, this, &frmListDetail::keepNewRowEditing);
    connect(ui.GridEX1, &Grid::beforeDelete, this, &frmListDetail::confirmDelete);
    // A store failure is logged and shown. cmdNew_Click, removeDuplicates and closeEvent emit this
    // signal themselves, so their failures reach the same message.
    connect(ui.GridEX1, &Grid::storeFailed, this, [this](const QString& error) {
        TraceLog(error, true);
        Prompt::message(this,
                        QStringLiteral("The record could not be saved: ") + error,
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
    });
}

frmListDetail::~frmListDetail()
{
    // The find window is parented to the top-level window, so it would outlive this one. Once it
    // has closed, WA_DeleteOnClose has deleted it and m_find is null.
    if (m_find)
        delete m_find.data();
}

frmListFind* frmListDetail::findDialog() const
{
    return m_find.data();
}

void frmListDetail::trace(const char* step) const
{
    TraceLog(QString::fromLatin1(step), false);
}

QString frmListDetail::layoutFile(bool forWrite) const
{
    const QString name = QString::fromLatin1(layoutName);
    return forWrite ? Grid::layoutWritePath(name, m_state.programFolder(), m_state.dataPath())
                    : Grid::layoutReadPath(name, m_state.programFolder(), m_state.dataPath());
}

void frmListDetail::load()
{
    ui.cboView->setCurrentIndex(0);
    // The busy flag is on for the whole load; fail logs the error and clears it, so each early
    // return leaves it off.
    m_busy.set(true);
    setWindowTitle(QStringLiteral("List - ") + m_list.listName());
    ui.lblListName->setText(m_list.shownName());
    trace("frmListDetail1");

    QString error;
    const auto fail = [&] {
        TraceLog(error, true);
        m_busy.set(false);
    };
    trace("frmListDetail2");
    if (!ui.GridEX1->setDatabase(m_list.databasePath(), &error))
        return fail();
    trace("frmListDetail3");
    // The filter is checked before it becomes part of the grid's source.
    if (!m_list.checkFilter(&error))
        return fail();
    ui.GridEX1->setTableSource(
        m_list.listName(), lists::listWindowFields(), QStringLiteral("ID"), m_list.listFilter(), true);
    ui.GridEX1->verticalHeader()->show();
    ui.GridEX1->verticalHeader()->setDefaultSectionSize(ui.GridEX1->verticalHeader()->defaultSectionSize());
    ui.GridEX1->verticalHeader()->setFixedWidth(22);

    // The remembered keys go in before the rows are read, so a million rows are ordered once.
    if (const std::optional<lists::SortMemory> memory = m_list.sortMemory(&error)) {
        // A failure to read or apply the keys is only logged; the rows still load.
        if (!ui.GridEX1->setKeys(memory->sortKey, memory->sortOrder, memory->groupKey, memory->groupOrder, &error))
            TraceLog(error, true);
    } else {
        TraceLog(error, true);
    }
    trace("frmListDetail4");
    if (!ui.GridEX1->rebind(&error))
        return fail();
    trace("frmListDetail5");
    trace("frmListDetail6");
    // Two format conditions keyed on the unsubscribe and bounce date columns, in blue and red.
    ui.GridEX1->addFormatCondition(QStringLiteral("UnsubscribeDate"), QColor(0, 0, 255));
    trace("frmListDetail7");
    ui.GridEX1->addFormatCondition(QStringLiteral("BounceDate"), QColor(255, 0, 0));
    trace("frmListDetail8");
    refreshCaptions();
    // Rows count from 1 here; setView moves a row of 0 to 1, and -1 is the new-row line.
    if (ui.GridEX1->rowCount() > 0)
        ui.GridEX1->setRow(1);
    trace("frmListDetail9");
    const QString layout = layoutFile(false);
    if (QFileInfo::exists(layout)) {
        // The font size is set only after a layout loaded; without a layout file the grid keeps
        // its own.
        if (ui.GridEX1->loadLayout(layout, &error))
            ui.GridEX1->setFontSize(8.25);
        else
            TraceLog(error, true);
    }
    trace("frmListDetail10");
    // The cards are rebuilt last, once the columns, captions and layout are final.
    ui.cards->rebuild();
    m_busy.set(false);
}

void frmListDetail::refreshCaptions()
{
    const std::optional<QStringList> captions = m_list.customCaptions();
    // A failed read leaves every caption as it is.
    if (!captions)
        return;
    for (int i = 0; i < captions->size(); ++i) {
        // An empty label keeps the column's own caption. Entry i goes to column firstCustomColumn
        // + i, so the third entry lands on firstCustomColumn + 2.
        if (!captions->at(i).isEmpty())
            ui.GridEX1->setColumnCaption(lists::firstCustomColumn + i, captions->at(i));
    }
}

void frmListDetail::paintEvent(QPaintEvent* event)
{
    // The configuration window may have changed a label meanwhile.
    refreshCaptions();
    QWidget::paintEvent(event);
}

void frmListDetail::setView(int index)
{
    if (index == 1) {
        // Before the cards show, a cell edit in progress must be stored; if it cannot be, the grid
        // page stays.
        if (ui.GridEX1->isEditing() && !ui.GridEX1->storePendingEdit())
            return;
        // With no current row the cards are moved to the first row so they show a record.
        if (ui.GridEX1->row() == 0 && ui.GridEX1->rowCount() > 0)
            ui.GridEX1->setRow(1);
        ui.cards->refresh();
    }
    // Any index other than 1 shows the grid.
    ui.views->setCurrentIndex(index == 1 ? 1 : 0);
}

// ---- commands ----

void frmListDetail::cmdNew_Click()
{
    if (ui.GridEX1->isEditing()) {
        QString error;
        // A failure with empty error text gets no message here.
        if (!ui.GridEX1->storePendingEdit(&error)) {
            if (!error.isEmpty())
                emit ui.GridEX1->storeFailed(error);
            return;
        }
    }
    ui.GridEX1->setFocus();
    // Row -1 is the new-row line; the cursor starts on its address column.
    ui.GridEX1->setRow(-1);
    ui.GridEX1->setColumn(ui.GridEX1->columnNumber(QStringLiteral("EmailAddress")));
    // In the form view, the card box of the address column takes the focus instead of the grid's
    // editor.
    if (ui.views->currentIndex() == 1) {
        ui.cards->refresh();
        ui.cards->box(ui.GridEX1->columnNumber(QStringLiteral("EmailAddress")))->setFocus();
        return;
    }
    ui.GridEX1->editCell();
}

void frmListDetail::deleteSelected()
{
    if (ui.GridEX1->selectedRowCount() == 0) {
        Prompt::message(this,
                        QStringLiteral("You must select a record to delete first"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        return;
    }
    // Busy covers only the delete itself, not the message that follows.
    m_busy.set(true);
    QString error;
    const bool ok = ui.GridEX1->deleteSelected(&error);
    m_busy.set(false);
    if (!ok) {
        TraceLog(error, true);
        Prompt::message(this,
                        QStringLiteral("The records could not be deleted: ") + error,
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
    }
}

void frmListDetail::showFind()
{
    // One find window is kept and brought forward again while it is open.
    if (m_find) {
        m_find->show();
        m_find->raise();
        m_find->activateWindow();
        return;
    }
    // In front of the main window, not of this child window only.
    m_find = new frmListFind(*ui.GridEX1, window());
    // Deleted when closed, which nulls m_find so the next Find builds a new window.
    m_find->setAttribute(Qt::WA_DeleteOnClose);
    m_find->show();
    m_find->raise();
}

void frmListDetail::notAvailable(const QString& what)
{
    Prompt::message(this,
                    what + QStringLiteral(" is not available in this version yet."),
                    QMessageBox::Ok,
                    QMessageBox::Information);
}

// The windows of the purge, export and import commands come from their own parts; each is
// opened through one member of `openers`.
void frmListDetail::exportList()
{
    // An unset opener shows the not-available message instead.
    if (openers.exportList)
        openers.exportList(*this);
    else
        notAvailable(QStringLiteral("The list export"));
}

void frmListDetail::purgeRecords()
{
    if (openers.purge)
        openers.purge(*this);
    else
        notAvailable(QStringLiteral("The purge window"));
}

void frmListDetail::importFromListbriar()
{
    if (!openers.listbriarImport) {
        notAvailable(QStringLiteral("The Listbriar import"));
        return;
    }
    openers.listbriarImport(*this);
    // The grid is re-read once the opener returns so imported rows appear.
    rebindGrid();
}

void frmListDetail::importSuppressionList()
{
    if (!openers.suppressionImport) {
        notAvailable(QStringLiteral("The suppression-list import"));
        return;
    }
    // The import re-reads this grid itself when its window has closed.
    openers.suppressionImport(*this);
}

void frmListDetail::rebindGrid()
{
    m_busy.set(true);
    QString error;
    if (!ui.GridEX1->rebind(&error))
        TraceLog(error, true);
    m_busy.set(false);
}

void frmListDetail::removeDuplicates()
{
    // Any answer but Yes ends the command.
    if (Prompt::question(
            this,
            QStringLiteral("Warning"),
            QStringLiteral(
                "This will delete all records that have duplicated email addresses.  Do you want to continue?")) !=
        QMessageBox::Yes)
        return;
    QString error;
    // A pending edit is stored first so the removal works on saved rows; if it cannot be stored,
    // nothing is removed.
    if (ui.GridEX1->hasPendingEdit() && !ui.GridEX1->storePendingEdit(&error)) {
        if (!error.isEmpty())
            emit ui.GridEX1->storeFailed(error);
        return;
    }
    // The removal's messages come up as prompts over this window, its busy state is this window's
    // flag, and it re-reads the grid through rebindGrid.
    data::Feedback feedback;
    feedback.message = data::promptMessages(this);
    feedback.busy = [this](bool on) { m_busy.set(on); };
    feedback.rebindGrid = [this] { rebindGrid(); };
    (void)m_list.removeDuplicates(feedback);
}

// ---- the grid's events ----

void frmListDetail::validateCellValue(int column, const QVariant& oldValue, QVariant* newValue, bool* cancel)
{
    Q_UNUSED(oldValue);
    // The date-order setting decides how dates are read: DayFirst passes true. An accepted value
    // may come back changed and replaces the typed one.
    const lists::CellCheck check = lists::checkCellValue(
        ui.GridEX1->columnField(column), *newValue, m_state.dateOrder == campaigns::DateOrder::DayFirst);
    if (check.accepted) {
        *newValue = check.value;
        return;
    }
    Prompt::message(this, check.message);
    *cancel = true;
    // Back into the same cell once the refused editor has closed.
    QTimer::singleShot(0, ui.GridEX1, [grid = ui.GridEX1] {
        grid->setFocus();
        grid->editCell();
    });
}

void frmListDetail::validateRecord(bool* cancel)
{
    // A record is stored only when its pending address value passes recordHasAddress.
    if (lists::recordHasAddress(ui.GridEX1->pendingValue(ui.GridEX1->columnNumber(QStringLiteral("EmailAddress")))))
        return;
    Prompt::message(this,
                    QString::fromLatin1(lists::missingAddressMessage),
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Error"));
    *cancel = true;
    // Deferred so the cancelled update finishes before the cursor returns to the new-row line.
    QTimer::singleShot(0, this, &frmListDetail::backToNewRow);
}

void frmListDetail::backToNewRow()
{
    ui.GridEX1->setFocus();
    ui.GridEX1->setRow(-1);
    ui.GridEX1->setColumn(ui.GridEX1->columnNumber(QStringLiteral("EmailAddress")));
    ui.GridEX1->editCell();
}

void frmListDetail::keepNewRowEditing()
{
    // Right after a new record was stored the grid stands on the new-row line again: the user
    // types the next record at once.
    QTimer::singleShot(0, this, [this] {
        // Only when the grid is still on the new-row line and the table view is showing.
        if (ui.GridEX1->row() == -1 && ui.views->currentIndex() == 0)
            backToNewRow();
    });
}

void frmListDetail::confirmDelete(int count, bool* cancel)
{
    // With nothing to delete there is no question and no cancel.
    if (count <= 0)
        return;
    // No is the default button; any answer but Yes cancels the delete.
    if (Prompt::question(this,
                         QStringLiteral("Confirm Deletion"),
                         lists::deleteQuestion(count),
                         QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No) != QMessageBox::Yes)
        *cancel = true;
}

// ---- closing ----

void frmListDetail::closeEvent(QCloseEvent* event)
{
    // An edit is never dropped silently: a record that cannot be stored keeps the window open.
    if (ui.GridEX1->isEditing() || ui.GridEX1->hasPendingEdit()) {
        ui.GridEX1->setFocus();
        QString error;
        // If the edit cannot be stored the close is ignored; an empty error means no message.
        if (!ui.GridEX1->storePendingEdit(&error)) {
            if (!error.isEmpty()) {
                TraceLog(QStringLiteral("frmListDetail/cmdClose_click: ") + error, false);
                emit ui.GridEX1->storeFailed(error);
            }
            event->ignore();
            return;
        }
    }
    // The sort memory is taken from the grid as the user left it and stored; a failure is only
    // logged and the window still closes.
    QString error;
    lists::SortMemory memory;
    memory.sortKey = ui.GridEX1->sortKey();
    memory.sortOrder = ui.GridEX1->sortOrder();
    memory.groupKey = ui.GridEX1->groupKey();
    memory.groupOrder = ui.GridEX1->groupOrder();
    if (!m_list.storeSortMemory(memory, &error))
        TraceLog(error, true);
    // The find window, parented elsewhere, is closed together with this one.
    if (m_find)
        m_find->close();
    // The layout goes to the write path, which may differ from the one load read.
    if (!ui.GridEX1->saveLayout(layoutFile(true), &error))
        TraceLog(error, true);
    event->accept();
}
