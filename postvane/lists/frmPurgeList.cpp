/*
 * Shows the records of one list, under its filter, that carry a bounce or an unsubscribe date, and
 * purges them. The constructor builds, lays out and connects the controls; load then binds the
 * grid to the list database, fills it for the chosen option and reads the counts. Purge All and
 * Purge Selected share one path. askExport may pick a file through frmPurgeExport, confirm asks
 * Yes or No, and runPurge runs the delete behind a progress window. LoadGrid and LoadTotalCounts
 * then read the rows anew. Done closes the window, which saves the grid layout, then emits done.
 */
#include "postvane/lists/frmPurgeList.h"

#include "common/core/LocaleText.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WaitCursor.h"
#include "postvane/AppState.h"
#include "postvane/lists/ProgressWindow.h"
#include "postvane/lists/WindowLook.h"
#include "postvane/lists/frmPurgeExport.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The row colours for the two marks; the count labels use the same blue and red through style
// sheets.
const QColor unsubscribeBlue(0x00, 0x00, 0xFF);
const QColor bounceRed(0xFF, 0x00, 0x00);

// The Currency column in currency format.
class CurrencyDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // An empty value keeps the default text, so a blank cell stays blank instead of being read as
    // 0; anything else is read as a number and formatted by CurrencyText.
    QString displayText(const QVariant& value, const QLocale& locale) const override
    {
        if (value.toString().isEmpty())
            return QStyledItemDelegate::displayText(value, locale);
        return CurrencyText(value.toDouble());
    }
};

// Logs the error after the name of the step it came from, such as frmPurgeList/LoadGrid: .
void traceError(const char* where, const QString& error)
{
    TraceLog(QString::fromLatin1(where) + error, true);
}

} // namespace

frmPurgeList::frmPurgeList(AppState& state, QString listName, QString filter, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_listName(std::move(listName))
    , m_filter(std::move(filter))
{
    setObjectName(QStringLiteral("frmPurgeList"));
    setWindowTitle(QStringLiteral("Bounce/Unsubscribe List - ") + m_listName);
    lists::paintWindowGrey(this);
    // The order matters: load needs the grid from createControls, and the option buttons must
    // exist before LoadGrid reads kind().
    createControls();
    layOutControls();
    connectCommands();
    load();
}

void frmPurgeList::createControls()
{
    ui.Label1 = new QLabel(QStringLiteral("Records that have either bounced or unsubscribed"), this);
    ui.GridEX1 = new Grid(this);
    ui.Label2 = new QLabel(QStringLiteral("Currently shown in grid:"), this);
    ui.Frame1 = new QGroupBox(this);
    ui.optBoth = new QRadioButton(QStringLiteral("Both"), ui.Frame1);
    ui.optUnsubscribes = new QRadioButton(QStringLiteral("Unsubscribes"), ui.Frame1);
    ui.optBounces = new QRadioButton(QStringLiteral("Bounces"), ui.Frame1);
    // Placeholder counts until LoadTotalCounts replaces them.
    ui.lblTotal = new QLabel(QStringLiteral("0 Total"), this);
    ui.lblUnsubscribes = new QLabel(QStringLiteral("0 Unsubscribes"), this);
    ui.lblBounces = new QLabel(QStringLiteral("0 Bounces"), this);
    ui.cmdPurgeAll = new CustomButton(QStringLiteral("Purge &All"), this, QSize(96, 30));
    ui.cmdPurgeSelected = new CustomButton(QStringLiteral("Purge &Selected"), this, QSize(112, 30));
    ui.cmdDone = new CustomButton(QStringLiteral("Done"), this, QSize(72, 30));
    lists::nameControls({
        {ui.Label1, "Label1"},
        {ui.GridEX1, "GridEX1"},
        {ui.Label2, "Label2"},
        {ui.Frame1, "Frame1"},
        {ui.optBoth, "optBoth"},
        {ui.optUnsubscribes, "optUnsubscribes"},
        {ui.optBounces, "optBounces"},
        {ui.lblTotal, "lblTotal"},
        {ui.lblUnsubscribes, "lblUnsubscribes"},
        {ui.lblBounces, "lblBounces"},
        {ui.cmdPurgeAll, "cmdPurgeAll"},
        {ui.cmdPurgeSelected, "cmdPurgeSelected"},
        {ui.cmdDone, "cmdDone"},
    });
    ui.lblUnsubscribes->setStyleSheet(QStringLiteral("color: #0000ff;"));
    ui.lblBounces->setStyleSheet(QStringLiteral("color: #ff0000;"));
    ui.cmdPurgeAll->setToolTip(QStringLiteral("Removes all of the bounces and unsubcribed records from list"));
    ui.cmdPurgeSelected->setToolTip(QStringLiteral("Removes selected records from list"));
    // Both is the starting choice, so the first load shows every marked record.
    ui.optBoth->setChecked(true);
}

void frmPurgeList::layOutControls()
{
    // Laid out rather than placed: the grid takes what the window gains, the rows below keep their
    // height, so every control stays in sight at any size the main window allows.
    auto* options = new QHBoxLayout(ui.Frame1);
    options->setContentsMargins(8, 4, 8, 4);
    for (QRadioButton* option : {ui.optBoth, ui.optUnsubscribes, ui.optBounces})
        options->addWidget(option);
    auto* shown = new QVBoxLayout;
    shown->addWidget(ui.Label2);
    shown->addWidget(ui.Frame1);
    auto* counts = new QVBoxLayout;
    counts->setSpacing(0);
    for (QLabel* count : {ui.lblTotal, ui.lblUnsubscribes, ui.lblBounces})
        counts->addWidget(count);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(shown);
    bottom->addSpacing(16);
    bottom->addLayout(counts);
    bottom->addStretch(1);
    bottom->addWidget(ui.cmdPurgeAll, 0, Qt::AlignBottom);
    bottom->addWidget(ui.cmdPurgeSelected, 0, Qt::AlignBottom);
    bottom->addSpacing(24);
    bottom->addWidget(ui.cmdDone, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(ui.Label1);
    layout->addWidget(ui.GridEX1, 1);
    layout->addLayout(bottom);
    // The design size, 14325 x 8325 twips; smaller when the main window is.
    resize(955, 555);
}

void frmPurgeList::connectCommands()
{
    for (QRadioButton* option : {ui.optBoth, ui.optUnsubscribes, ui.optBounces}) {
        // Each option reloads the grid for the kind it selects, behind a wait cursor.
        connect(option, &QRadioButton::clicked, this, [this] {
            WaitCursor wait;
            wait.set(true);
            LoadGrid();
        });
    }
    connect(ui.cmdPurgeAll, &CustomButton::Click, this, &frmPurgeList::purgeAll);
    connect(ui.cmdPurgeSelected, &CustomButton::Click, this, &frmPurgeList::purgeSelected);
    connect(ui.cmdDone, &CustomButton::Click, this, &frmPurgeList::finish);
    const std::pair<int, void (frmPurgeList::*)()> keys[] = {
        {Qt::Key_C, &frmPurgeList::finish},
        {Qt::Key_A, &frmPurgeList::purgeAll},
        {Qt::Key_S, &frmPurgeList::purgeSelected},
    };
    for (const auto& [key, command] : keys) {
        // Only while this child window has the focus: the other children have their own Alt keys.
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, command);
    }
}

void frmPurgeList::load()
{
    Grid* grid = ui.GridEX1;
    // The ID column gets an empty caption; LoadGrid also hides it, but purgeSelected still reads
    // it for each selected row.
    grid->setCaption(QStringLiteral("ID"), QString());
    // The bounce rule comes last, so a row with both marks is red.
    grid->addFormatCondition(QStringLiteral("UnsubscribeDate"), unsubscribeBlue);
    grid->addFormatCondition(QStringLiteral("BounceDate"), bounceRed);
    WaitCursor wait;
    wait.set(true);
    QString error;
    // A failure here is only traced; LoadGrid still runs and traces its own error if the grid
    // cannot be filled.
    if (!grid->setDatabase(m_state.listConnection.path(), &error))
        traceError("frmPurgeList/Form_Load: ", error);
    LoadGrid();
    const QString layout = layoutPath(false);
    // A saved layout is applied only after the grid is filled, and its font size is then set to
    // 8.25; with no layout file the grid keeps its own defaults.
    if (QFileInfo::exists(layout)) {
        if (grid->loadLayout(layout, &error))
            grid->setFontSize(8.25);
        else
            traceError("frmPurgeList/Form_Load: ", error);
    }
    // Read after LoadGrid, since the Total label takes the grid's record count.
    LoadTotalCounts();
}

frmPurgeList::~frmPurgeList() = default;

QString frmPurgeList::layoutPath(bool forWrite) const
{
    const QString name = QStringLiteral("pud.dat");
    const QString program = m_state.programFolder();
    // Grid decides the folders; the read path and the write path for pud.dat can differ, and
    // closeEvent uses the write one.
    return forWrite ? Grid::layoutWritePath(name, program, m_state.dataPath())
                    : Grid::layoutReadPath(name, program, m_state.dataPath());
}

// Read from the option buttons; Both whenever neither of the other two is checked.
lists::PurgeKind frmPurgeList::kind() const
{
    if (ui.optUnsubscribes->isChecked())
        return lists::PurgeKind::Unsubscribes;
    if (ui.optBounces->isChecked())
        return lists::PurgeKind::Bounces;
    return lists::PurgeKind::Both;
}

void frmPurgeList::LoadGrid()
{
    QString error;
    // The purge query is checked first; if the check fails, the grid keeps the rows it had and
    // nothing is rebound.
    if (!lists::checkPurgeSql(m_state.listConnection, m_listName, m_filter, &error)) {
        traceError("frmPurgeList/LoadGrid: ", error);
        return;
    }
    ui.GridEX1->setRecordSource(lists::purgeGridSql(m_listName, kind(), m_filter));
    if (!ui.GridEX1->rebind(&error)) {
        traceError("frmPurgeList/LoadGrid: ", error);
        return;
    }
    // columnNumber counts from 1 and the view columns from 0: an ID in column 1 hides view column
    // 0, and a number of 0 or less is skipped.
    const int id = ui.GridEX1->columnNumber(QStringLiteral("ID"));
    if (id > 0)
        ui.GridEX1->setColumnHidden(id - 1, true);
    const int currency = ui.GridEX1->columnNumber(QStringLiteral("Currency"));
    // A delegate is added only when the column has none, so reloading the grid does not stack new
    // ones; the grid is its parent.
    if (currency > 0 && !ui.GridEX1->itemDelegateForColumn(currency - 1))
        ui.GridEX1->setItemDelegateForColumn(currency - 1, new CurrencyDelegate(ui.GridEX1));
}

void frmPurgeList::LoadTotalCounts()
{
    QString error;
    const std::optional<lists::PurgeCounts> counts =
        lists::purgeCounts(m_state.listConnection, m_listName, m_filter, &error);
    if (!counts) {
        traceError("frmPurgeList/LoadTotalCounts: ", error);
        return;
    }
    // Bounces and unsubscribes come from purgeCounts over the whole filtered list, whatever the
    // option; Total is the number of rows the grid now shows, so with Bounces chosen it equals the
    // rows listed.
    ui.lblBounces->setText(QStringLiteral("%1 Bounces").arg(counts->bounces));
    ui.lblUnsubscribes->setText(QStringLiteral("%1 Unsubscribes").arg(counts->unsubscribes));
    ui.lblTotal->setText(QStringLiteral("%1 Total").arg(ui.GridEX1->recordCount()));
}

// Returns true when the purge may go on: No, or Yes with a file chosen in frmPurgeExport. Cancel,
// or closing that dialog without a file, returns false and stops the purge.
bool frmPurgeList::askExport()
{
    const QMessageBox::StandardButton answer =
        Prompt::message(this,
                        QStringLiteral("Do you want to export these records to a text file before purging them?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                        QMessageBox::NoIcon,
                        QStringLiteral("Export"));
    // Cleared first so a file chosen for an earlier purge is not used again.
    m_export = {};
    if (answer == QMessageBox::Yes) {
        frmPurgeExport dialog(m_listName, this);
        dialog.exec();
        m_export = dialog.chosen();
        return !m_export.path.isEmpty();
    }
    return answer == QMessageBox::No;
}

bool frmPurgeList::confirm(const QString& question)
{
    // Only Yes counts; any other answer gives false.
    return Prompt::message(
               this, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon, QStringLiteral("Warning")) ==
           QMessageBox::Yes;
}

// Runs one purge callback with a progress reporter whose window lives for the call; an empty
// result means failure, logged here with the reason the callback put in error.
std::optional<qint64> frmPurgeList::runPurge(const PurgeWork& purge, QString* error)
{
    lists::ProgressWindow progress(this);
    const std::optional<qint64> deleted =
        purge(progress.start(QStringLiteral("Purging the list \"%1\"...").arg(m_listName)), error);
    if (!deleted)
        TraceLog(*error, true);
    return deleted;
}

void frmPurgeList::purgeAll()
{
    // The grid shows only the chosen kind, so an empty grid means nothing of that kind to purge.
    if (ui.GridEX1->recordCount() == 0) {
        Prompt::message(this, QStringLiteral("There are not records to purge"), QMessageBox::Ok, QMessageBox::Critical);
        return;
    }
    const lists::PurgeKind purgeKind = kind();
    // Fills the question: Bounces gives "delete all the bounce records?", Both gives "delete all
    // the records?".
    const char* kindWord = purgeKind == lists::PurgeKind::Unsubscribes ? " unsubscribe "
                           : purgeKind == lists::PurgeKind::Bounces    ? " bounce "
                                                                       : " ";
    // The export question comes before the delete question; a No to the second still runs the
    // reload below.
    if (!askExport())
        return;
    const lists::PurgeExport exportTo = chosenExport();
    const bool sure = confirm(QStringLiteral("Are you sure you want to delete all the") + QLatin1String(kindWord) +
                              QStringLiteral("records?"));
    WaitCursor wait;
    wait.set(true);
    if (sure) {
        QString error;
        // The grid's sort column and whether it sorts descending go to the purge along with the
        // export choice.
        const lists::PurgeOrder order{ui.GridEX1->sortField(), ui.GridEX1->sortOrder() == Qt::DescendingOrder};
        const std::optional<qint64> deleted = runPurge(
            [&](const lists::Progress& progress, QString* why) {
                return lists::purgeAll(
                    m_state.listConnection, m_listName, purgeKind, m_filter, exportTo, order, progress, why);
            },
            &error);
        // The cursor is off while a result message is up and back on for the reload.
        wait.set(false);
        if (!deleted)
            Prompt::message(this,
                            QStringLiteral("The records could not be purged; nothing was deleted. (") + error +
                                QLatin1Char(')'),
                            QMessageBox::Ok,
                            QMessageBox::Critical);
        else if (!exportTo.path.isEmpty())
            Prompt::message(this,
                            QStringLiteral("The purge records are stored in text file: ") +
                                QDir::toNativeSeparators(exportTo.path));
        wait.set(true);
    }
    LoadGrid();
    LoadTotalCounts();
}

void frmPurgeList::purgeSelected()
{
    // The IDs in the order of the selection, read before any dialog can change it.
    std::vector<qint64> ids;
    // Rows whose ID is null are skipped; a selection made only of such rows counts as none.
    for (const int row : ui.GridEX1->selectedRows()) {
        const QVariant id = ui.GridEX1->value(row, QStringLiteral("ID"));
        if (!id.isNull())
            ids.push_back(id.toLongLong());
    }
    if (ids.empty()) {
        Prompt::message(
            this, QStringLiteral("You have not selected any records to purge"), QMessageBox::Ok, QMessageBox::Critical);
        return;
    }
    if (!askExport())
        return;
    const lists::PurgeExport exportTo = chosenExport();
    const bool sure = confirm(QStringLiteral("Are you sure you want to delete the selected records?"));
    bool exported = false;
    WaitCursor wait;
    wait.set(true);
    if (sure) {
        QString error;
        const std::optional<qint64> deleted = runPurge(
            [&](const lists::Progress& progress, QString* why) {
                return lists::purgeSelected(m_state.listConnection, m_listName, ids, exportTo, progress, why);
            },
            &error);
        // On failure the message is shown now; on success the export notice waits until the grid
        // and counts are read again.
        if (!deleted) {
            wait.set(false);
            Prompt::message(this,
                            QStringLiteral("An error occurred during purging the records: ") + error,
                            QMessageBox::Ok,
                            QMessageBox::Critical);
            wait.set(true);
        }
        exported = deleted && !exportTo.path.isEmpty();
    }
    LoadGrid();
    LoadTotalCounts();
    wait.set(false);
    if (exported)
        Prompt::message(this,
                        QStringLiteral("Records have been exported"),
                        QMessageBox::Ok,
                        QMessageBox::Information,
                        QStringLiteral("Export"));
}

// close comes first, so closeEvent saves the layout before receivers of done, such as the list
// window's rebind, run.
void frmPurgeList::finish()
{
    close();
    emit done();
}

void frmPurgeList::closeEvent(QCloseEvent* event)
{
    // A layout that cannot be saved is no reason to keep the window.
    QString error;
    // The layout is saved on every close, whether through Done or the window's own close.
    if (!ui.GridEX1->saveLayout(layoutPath(true), &error))
        TraceLog(error, true);
    event->accept();
}
