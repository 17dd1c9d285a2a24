/*
 * Edits one filter row of a campaign, laid out in twips on a page that scrolls. buildControls
 * places the controls and wires them up, and load then sets the combos from the stored row, or
 * picks the first entries when the filter ID is -1. The signals those settings fire drive the
 * rest: a selection refills the criteria according to its group, ArrangeCriteriaControls shows the
 * value boxes, the single days box or the named-filter controls, and choosing a named filter
 * copies its condition into txtWhere. Any read failure is kept in m_loadError, which keeps Accept
 * from saving. Accept builds a FilterRow from the controls, lets CheckFilter refuse it with a
 * control to focus, and otherwise saves it through the master connection, calls `accepted` and
 * closes.
 */
#include "postvane/editor/frmFilter.h"

#include "common/core/FilterStatement.h"
#include "common/core/NameList.h"
#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/ScrollingPage.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/AppState.h"
#include "postvane/editor/AltShortcut.h"
#include "postvane/editor/MergeFields.h"
#include "postvane/editor/ReportFailure.h"
#include "postvane/editor/frmInsertMergeFields.h"

#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

using editor::SelectionGroup;

namespace {

// The window's design in twips, drawn a little larger than 96 dpi so today's fonts fit.
constexpr int twipsPerPixel = 12;

// Integer division truncates each value, so twips(120, 480, 5415, 315) becomes QRect(10, 40, 451,
// 26), since 5415 / 12 is 451.25.
QRect twips(int left, int top, int width, int height)
{
    return QRect(left / twipsPerPixel, top / twipsPerPixel, width / twipsPerPixel, height / twipsPerPixel);
}

// Shown both when a read fails and again each time Accept is refused for that failure, so the user
// sees the same reason twice.
constexpr const char* loadFailedText = "The filter could not be loaded, so it cannot be saved:";

// The bold 12-point "OR" between two value boxes; the caller sets its geometry because it is
// placed with setGeometry, not with `place`.
QLabel* orLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(QStringLiteral("OR"), parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(12);
    label->setFont(font);
    return label;
}

// Today as M/D/YYYY with the system's date separator (a slash when it has none the filter reads).
QString todayText()
{
    // Only the first non-letter of the short format counts: "dd.MM.yyyy" yields '.', and "M/d/yy"
    // stops at '/' and keeps the slash. Any separator other than '.' or '-' also falls back to
    // '/'.
    const QString shortFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    QChar separator = u'/';
    for (const QChar c : shortFormat) {
        if (!c.isLetter()) {
            if (c == u'.' || c == u'-')
                separator = c;
            break;
        }
    }
    const QDate today = QDate::currentDate();
    // Each arg fills the lowest remaining placeholder, and the separator fills both %4s. Month 3
    // and day 7 with '.' give "3.7." followed by the year, with no zero padding.
    return QStringLiteral("%1%4%2%4%3").arg(today.month()).arg(today.day()).arg(today.year()).arg(separator);
}

} // namespace

// The merge target is registered after buildControls because it needs ui.txtWhere, under the
// "FILTER" name that insertField's picker uses. load comes last, once the signals are connected,
// so that setting the combos runs their handlers.
frmFilter::frmFilter(AppState& state, qint64 campaignId, qint64 filterId, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_campaignId(campaignId)
    , m_filterId(filterId)
{
    setObjectName(QStringLiteral("frmFilter"));
    setWindowTitle(QStringLiteral("List Filter"));
    buildControls();
    editor::MergeTargets::set(QStringLiteral("FILTER"), std::make_shared<editor::TextBoxTarget>(ui.txtWhere));
    load();
}

void frmFilter::buildControls()
{
    // 11760 and 2250 twips give 980 by 187 pixels, because 2250 / 12 = 187.5 is truncated.
    const QSize designed(11760 / twipsPerPixel, 2250 / twipsPerPixel);
    // The controls keep their places on a page that scrolls where a small screen makes the
    // window narrower than designed; Cancel and Accept stand below it, in view whatever it shows.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("fraFilter"));
    page->setMinimumSize(designed);
    // The grey goes on the dialog's palette and autofill paints it, so the scrolling page and the
    // button row share one background.
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);
    setAutoFillBackground(true);

    // Names a control and sets its absolute geometry on the page; the page has no layout, so these
    // rectangles are final.
    const auto place = [](QWidget* w, const char* name, QRect where) {
        w->setObjectName(QLatin1String(name));
        w->setGeometry(where);
    };
    ui.Label1 = new QLabel(QStringLiteral("Only send to people"), page);
    place(ui.Label1, "Label1", twips(120, 120, 1575, 255));
    ui.clbSelection = new QComboBox(page);
    place(ui.clbSelection, "clbSelection", twips(120, 480, 5415, 315));
    ui.clbCriteria = new QComboBox(page);
    place(ui.clbCriteria, "clbCriteria", twips(120, 840, 3375, 315));
    // The global-filter combo shares the criteria combo's rectangle. ArrangeCriteriaControls shows
    // clbCriteria only outside the named-filter and days groups, and shows the named-filter
    // controls only in the named-filter group, so once a group is chosen at most one of them
    // shows.
    ui.clbGlobalFilters = new QComboBox(page);
    place(ui.clbGlobalFilters, "clbGlobalFilters", twips(120, 840, 3375, 315));
    ui.cmdWhereNew = new CustomButton(QStringLiteral("New Filter"), page, twips(3600, 840, 1650, 315).size());
    place(ui.cmdWhereNew, "cmdWhereNew", twips(3600, 840, 1650, 315));
    ui.cmdWhereDelete = new CustomButton(QStringLiteral("Delete Filter"), page, twips(5280, 840, 1650, 315).size());
    place(ui.cmdWhereDelete, "cmdWhereDelete", twips(5280, 840, 1650, 315));
    ui.txtValue1 = new QLineEdit(page);
    place(ui.txtValue1, "txtValue1", twips(120, 1200, 3375, 285));
    ui.lblOR1 = orLabel(page, "lblOR1");
    ui.lblOR1->setGeometry(twips(3480, 1200, 735, 255));
    ui.txtValue2 = new QLineEdit(page);
    place(ui.txtValue2, "txtValue2", twips(4200, 1200, 3375, 285));
    ui.lblOR2 = orLabel(page, "lblOR2");
    ui.lblOR2->setGeometry(twips(7560, 1200, 735, 255));
    ui.txtValue3 = new QLineEdit(page);
    place(ui.txtValue3, "txtValue3", twips(8280, 1200, 3375, 285));
    // Fields sits where txtValue3 does; value boxes and named-filter controls are shown in
    // exclusive modes, so they never appear together.
    ui.cmdWhereFields = new CustomButton(QStringLiteral("Fields"), page, twips(8280, 1200, 1650, 315).size());
    place(ui.cmdWhereFields, "cmdWhereFields", twips(8280, 1200, 1650, 315));
    ui.cmdInfo = new CustomButton(QStringLiteral("Info"), page, twips(10080, 1200, 1650, 315).size());
    place(ui.cmdInfo, "cmdInfo", twips(10080, 1200, 1650, 315));
    ui.lblWhere = new QLabel(QStringLiteral("Where:  Fieldname operand 'value'  Examples: EmailAddress like "
                                            "'%example.com'"),
                             page);
    place(ui.lblWhere, "lblWhere", twips(120, 1320, 8055, 255));
    ui.txtWhere = new QPlainTextEdit(page);
    ui.txtWhere->setTabChangesFocus(true); // a condition needs no tab characters; Tab reaches the buttons
    place(ui.txtWhere, "txtWhere", twips(120, 1560, 9615, 645));
    // These rectangles give only the buttons' sizes and the layout's spacing and margins; the
    // buttons are never placed by geometry.
    const QRect cancel = twips(9960, 1680, 720, 450);
    const QRect accept = twips(10800, 1680, 720, 450);
    // Parented by the layout after the page, so Tab comes to them after its controls.
    ui.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), nullptr, cancel.size());
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    ui.cmdAccept = new CustomButton(QStringLiteral("&Accept"), nullptr, accept.size());
    ui.cmdAccept->setObjectName(QStringLiteral("cmdAccept"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ScrollingPage(page), 1);
    // The buttons' right edge and their gap as designed.
    QHBoxLayout* buttons = ButtonRow({ui.cmdCancel, ui.cmdAccept});
    // Cancel ends at pixel 889 (830 + 60 - 1) and Accept starts at 900, so the spacing is 10.
    // Accept's right edge is 959, which leaves a right margin of 980 - 959 - 1 = 20. Its bottom is
    // 176, which leaves a bottom margin of 187 - 176 - 1 = 10.
    buttons->setSpacing(accept.left() - cancel.right() - 1);
    buttons->setContentsMargins(0, 0, designed.width() - accept.right() - 1, designed.height() - accept.bottom() - 1);
    layout->addLayout(buttons);
    // The fixed border covers the designed page plus the button row's height, so the buttons are
    // not cut off.
    fixWindowBorder(this, QSize(designed.width(), designed.height() + buttons->sizeHint().height()));
    placement::CentreOnOwnerWhenShown(this);

    // Each entry stores its selection code as item data; chosenSelection and load's findData both
    // work on that code, not on the row index.
    for (const editor::SelectionItem& item : editor::FilterSelections())
        ui.clbSelection->addItem(FilterPhrase(item.code), item.code);
    // This is set before the signals are connected, so no handler runs and no group is chosen
    // until load picks one.
    ui.clbSelection->setCurrentIndex(-1);
    setNamedFilterControlsShown(false);

    connect(ui.clbSelection, &QComboBox::currentIndexChanged, this, &frmFilter::selectionChosen);
    connect(ui.clbCriteria, &QComboBox::currentIndexChanged, this, &frmFilter::criterionChosen);
    connect(ui.clbGlobalFilters, &QComboBox::currentIndexChanged, this, &frmFilter::namedFilterChosen);
    connect(ui.cmdAccept, &CustomButton::Click, this, &frmFilter::acceptFilter);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdAccept, ui.cmdCancel);
    connect(ui.cmdWhereNew, &CustomButton::Click, this, &frmFilter::newNamedFilter);
    connect(ui.cmdWhereDelete, &CustomButton::Click, this, &frmFilter::deleteNamedFilter);
    connect(ui.cmdWhereFields, &CustomButton::Click, this, &frmFilter::insertField);
    connect(ui.cmdInfo, &CustomButton::Click, this, &frmFilter::showInfo);
    addAltShortcut(this, Qt::Key_A, this, &frmFilter::acceptFilter);
    addAltShortcut(this, Qt::Key_C, this, &QDialog::reject);
    // Lets eventFilter check the days value when the focus leaves the first box.
    ui.txtValue1->installEventFilter(this);
}

void frmFilter::load()
{
    // Index 0 runs selectionChosen, which for the text, date and number groups refills the
    // criteria and leaves them at -1. Setting index 0 afterwards then runs criterionChosen for the
    // first criterion.
    if (m_filterId == -1) {
        ui.clbSelection->setCurrentIndex(0);
        ui.clbCriteria->setCurrentIndex(0);
        return;
    }
    QString error;
    const std::optional<editor::FilterRow> row = editor::LoadFilterRow(m_state.masterConnection, m_filterId, &error);
    // loadFailed shows the error and disables Accept, so a row that was not read cannot be
    // overwritten with empty controls.
    if (!row) {
        loadFailed(error);
        return;
    }
    // The selection comes first because its handler refills clbCriteria and clbGlobalFilters; the
    // stored criterion and global ID are then found among the new items. findData returns -1 for a
    // code that is missing, which leaves nothing chosen.
    if (row->selection)
        ui.clbSelection->setCurrentIndex(ui.clbSelection->findData(*row->selection));
    if (row->criterion)
        ui.clbCriteria->setCurrentIndex(ui.clbCriteria->findData(*row->criterion));
    if (row->globalFilterId)
        ui.clbGlobalFilters->setCurrentIndex(ui.clbGlobalFilters->findData(*row->globalFilterId));
    // The values come after the combos because their handlers end in ArrangeCriteriaControls,
    // which clears the boxes or puts today's date in the first one.
    ui.txtValue1->setText(row->value1);
    ui.txtValue2->setText(row->value2);
    ui.txtValue3->setText(row->value3);
}

std::optional<int> frmFilter::chosenSelection() const
{
    // No selection, for example before load or after the -1 set in buildControls, gives nullopt,
    // and every caller treats it as "nothing to arrange".
    if (ui.clbSelection->currentIndex() < 0)
        return std::nullopt;
    return ui.clbSelection->currentData().toInt();
}

std::optional<SelectionGroup> frmFilter::chosenGroup() const
{
    const std::optional<int> selection = chosenSelection();
    // The group decides which controls show; without a selection there is no group.
    return selection ? editor::GroupOf(*selection) : std::nullopt;
}

void frmFilter::selectionChosen()
{
    // Runs on every selection change, and is also called directly after named filters are created
    // or deleted so that the list is refilled.
    const std::optional<SelectionGroup> group = chosenGroup();
    if (!group)
        return;
    switch (*group) {
    case SelectionGroup::Text:
    case SelectionGroup::Date:
    case SelectionGroup::Number: {
        // Blocked so that clearing and refilling do not run criterionChosen for the passing
        // indexes.
        const QSignalBlocker blocker(ui.clbCriteria);
        ui.clbCriteria->clear();
        for (const int criterion : editor::CriteriaOf(*group))
            ui.clbCriteria->addItem(FilterPhrase(criterion), criterion);
        // No criterion is preselected; the user picks one, or load sets the stored one.
        ui.clbCriteria->setCurrentIndex(-1);
        break;
    }
    case SelectionGroup::Days: {
        // The days group uses no criterion, only the single days box.
        const QSignalBlocker blocker(ui.clbCriteria);
        ui.clbCriteria->clear();
        break;
    }
    case SelectionGroup::NamedFilter:
        fillNamedFilters();
        break;
    }
    // Arranged after the refill, so the boxes match the new group whichever case ran.
    ArrangeCriteriaControls();
}

void frmFilter::fillNamedFilters()
{
    {
        // Blocked so that neither clear() nor the -1 index runs namedFilterChosen. The blocker's
        // scope ends at the inner brace, before txtWhere is cleared.
        const QSignalBlocker blocker(ui.clbGlobalFilters);
        ui.clbGlobalFilters->clear();
        QString error;
        for (const editor::NamedFilter& filter : editor::NamedFilters(m_state.masterConnection, &error))
            ui.clbGlobalFilters->addItem(filter.name, filter.id);
        ui.clbGlobalFilters->setCurrentIndex(-1);
        // Whatever names were read stay listed, but any error disables Accept through loadFailed.
        if (!error.isEmpty())
            loadFailed(error);
    }
    // A condition left from a filter chosen before the refill would otherwise stay in the box with
    // no filter chosen.
    ui.txtWhere->clear();
}

// The seven controls of a named-filter condition, shown or hidden together.
void frmFilter::setNamedFilterControlsShown(bool shown)
{
    for (QWidget* w : std::initializer_list<QWidget*>{ui.clbGlobalFilters,
                                                      ui.cmdWhereNew,
                                                      ui.cmdWhereDelete,
                                                      ui.cmdWhereFields,
                                                      ui.cmdInfo,
                                                      ui.lblWhere,
                                                      ui.txtWhere})
        w->setVisible(shown);
}

// The three value boxes and both OR labels; the days group hides all but the first afterwards.
void frmFilter::setValueBoxesShown(bool shown)
{
    for (QWidget* w : std::initializer_list<QWidget*>{ui.txtValue1, ui.txtValue2, ui.txtValue3, ui.lblOR1, ui.lblOR2})
        w->setVisible(shown);
}

// Puts the controls in step with the chosen group and resets the values, so it also runs after
// each non-null criterion is chosen.
void frmFilter::ArrangeCriteriaControls()
{
    const std::optional<SelectionGroup> group = chosenGroup();
    if (!group)
        return;
    const bool named = *group == SelectionGroup::NamedFilter;
    const bool days = *group == SelectionGroup::Days;
    setValueBoxesShown(!named);
    // Days keeps only the first box, narrowed to 615 twips (51 pixels); the other groups get the
    // full 3375 twips (281 pixels).
    if (days) {
        ui.txtValue2->hide();
        ui.txtValue3->hide();
        ui.lblOR1->hide();
        ui.lblOR2->hide();
    }
    // Only the width changes; the box keeps its position and height.
    QRect first = ui.txtValue1->geometry();
    first.setWidth((days ? 615 : 3375) / twipsPerPixel);
    ui.txtValue1->setGeometry(first);
    ui.clbCriteria->setVisible(!named && !days);
    setNamedFilterControlsShown(named);
    // A date group starts from today in M/D/YYYY; every other group starts empty.
    ui.txtValue1->setText(*group == SelectionGroup::Date ? todayText() : QString());
    ui.txtValue2->clear();
    ui.txtValue3->clear();
}

// An index of -1 is ignored. The null criterion needs no value, so only the boxes are hidden; any
// other criterion rearranges the controls, which also clears what was typed.
void frmFilter::criterionChosen()
{
    if (ui.clbCriteria->currentIndex() < 0)
        return;
    if (ui.clbCriteria->currentData().toInt() == editor::isNullCriterion)
        setValueBoxesShown(false);
    else
        ArrangeCriteriaControls();
}

void frmFilter::namedFilterChosen()
{
    // No choice counts as ID 0, and IDs of 0 or less load nothing.
    const qint64 id = ui.clbGlobalFilters->currentIndex() < 0 ? 0 : ui.clbGlobalFilters->currentData().toLongLong();
    if (id <= 0)
        return;
    QString error;
    if (const std::optional<QString> text = editor::NamedFilterText(m_state.masterConnection, id, &error))
        ui.txtWhere->setPlainText(*text);
    else
        loadFailed(error); // Accept would store the empty box as the filter's condition
}

// The error is kept as well as shown, because acceptFilter is also reached through the Alt+A
// shortcut, which a disabled button does not stop.
void frmFilter::loadFailed(const QString& error)
{
    m_loadError = error;
    ui.cmdAccept->setEnabled(false);
    ReportFailure(this, QString::fromUtf8(loadFailedText), error);
}

void frmFilter::acceptFilter()
{
    // Refuses for as long as a read has failed in this window; m_loadError is never cleared.
    if (!m_loadError.isEmpty()) {
        ReportFailure(this, QString::fromUtf8(loadFailedText), m_loadError);
        return;
    }
    // Fields of the row whose combo has no choice stay empty; the condition text is passed
    // separately, not in the row.
    editor::FilterRow row;
    row.selection = chosenSelection();
    if (ui.clbCriteria->currentIndex() >= 0)
        row.criterion = ui.clbCriteria->currentData().toInt();
    row.value1 = ui.txtValue1->text();
    row.value2 = ui.txtValue2->text();
    row.value3 = ui.txtValue3->text();
    if (ui.clbGlobalFilters->currentIndex() >= 0)
        row.globalFilterId = ui.clbGlobalFilters->currentData().toLongLong();
    const QString where = ui.txtWhere->toPlainText();

    // CheckFilter runs against the list connection and returns a refusal with its text, icon,
    // title and the control to focus. No refusal means the row may be saved.
    if (const std::optional<editor::FilterRefusal> refusal = editor::CheckFilter(m_state.listConnection, row, where)) {
        Prompt::message(this,
                        refusal->text,
                        QMessageBox::Ok,
                        refusal->errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon,
                        refusal->title);
        using Focus = editor::FilterRefusal::Focus;
        switch (refusal->focus) {
        case Focus::Selection:
            ui.clbSelection->setFocus();
            break;
        case Focus::Criteria:
            ui.clbCriteria->setFocus();
            break;
        // Value1 empties the box before focusing it, while Value1Kept leaves the typed value to be
        // corrected.
        case Focus::Value1:
            ui.txtValue1->clear();
            ui.txtValue1->setFocus();
            break;
        case Focus::Value1Kept:
            ui.txtValue1->setFocus();
            break;
        case Focus::GlobalFilters:
            ui.clbGlobalFilters->setFocus();
            break;
        case Focus::Where:
            ui.txtWhere->setFocus();
            break;
        }
        return;
    }
    QString error;
    // m_filterId is -1 for a new filter, and SaveFilterRow is given it as is, together with the
    // campaign.
    if (!editor::SaveFilterRow(m_state.masterConnection, m_filterId, m_campaignId, row, where, &error)) {
        ReportFailure(this, QStringLiteral("The filter could not be saved:"), error);
        return;
    }
    // `accepted` runs only after a successful save, before the dialog closes.
    if (accepted)
        accepted();
    accept();
}

void frmFilter::newNamedFilter()
{
    using Outcome = editor::NewNamedFilter::Outcome;
    // Asks again after a name that exists or is too long. Cancel, or an empty name, ends without
    // creating anything.
    while (true) {
        const std::optional<QString> name = Prompt::input(
            this, QStringLiteral("Enter the new global filter name"), QStringLiteral("New Global Filter Name"));
        if (!name || name->isEmpty())
            return;
        const editor::NewNamedFilter created = editor::CreateNamedFilter(m_state.masterConnection, *name);
        switch (created.outcome) {
        case Outcome::NameExists:
            Prompt::message(this, QStringLiteral("That global filter name already exists"));
            continue;
        case Outcome::NameTooLong:
            Prompt::message(
                this,
                QStringLiteral("A global filter name can have at most %1 characters.").arg(editor::maxNamedFilterName));
            continue;
        case Outcome::Failed:
            ReportFailure(this, QStringLiteral("The global filter could not be created:"), created.error);
            return;
        // These buttons show only in the named-filter group, so selectionChosen refills that list.
        // The new filter is then chosen by its ID, which runs namedFilterChosen to load its
        // condition.
        case Outcome::Created:
            selectionChosen();
            ui.clbGlobalFilters->setCurrentIndex(ui.clbGlobalFilters->findData(created.id));
            return;
        }
    }
}

void frmFilter::deleteNamedFilter()
{
    // Nothing to delete when no named filter is chosen.
    if (ui.clbGlobalFilters->currentIndex() < 0)
        return;
    const qint64 id = ui.clbGlobalFilters->currentData().toLongLong();
    QString error;
    // A filter that campaigns use stays: deleting it would change whom they send to.
    const QStringList users = editor::CampaignsUsingNamedFilter(m_state.masterConnection, id, &error);
    // An error is detected by a non-empty error text, not by the list, which may be empty either
    // way.
    if (!error.isEmpty()) {
        ReportFailure(this, QStringLiteral("The global filter could not be deleted:"), error);
        return;
    }
    if (!users.isEmpty()) {
        Prompt::message(this,
                        QStringLiteral("This global filter cannot be deleted: the filters of these campaigns use "
                                       "it.\r\n\r\n") +
                            namesInLines(users),
                        QMessageBox::Ok,
                        QMessageBox::Warning,
                        QStringLiteral("Warning"));
        return;
    }
    // No is the default answer, so pressing Return does not delete.
    if (Prompt::question(this,
                         QStringLiteral("Warning"),
                         QStringLiteral("Deleting a global filter may affect other projects. Are you sure you want to "
                                        "delete this global filter?"),
                         QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!editor::DeleteNamedFilter(m_state.masterConnection, id, &error)) {
        ReportFailure(this, QStringLiteral("The global filter could not be deleted:"), error);
        return;
    }
    // Refills the named-filter list without the deleted entry, leaving nothing chosen and txtWhere
    // empty.
    selectionChosen();
}

void frmFilter::insertField()
{
    // The picker inserts into the "FILTER" target registered in the constructor, which is
    // txtWhere.
    frmInsertMergeFields picker(m_state, QStringLiteral("FILTER"), this);
    picker.exec();
}

void frmFilter::showInfo()
{
    // The condition runs in SQLite: text in single quotes, dates as stored text.
    const QString gap = QStringLiteral("\r\n\r\n");
    Prompt::message(
        this,
        QStringLiteral("The Global SQL Filter you create here will be available to all other campaigns. You can use "
                       "normal SQL language in this box concerning anything that happens in the WHERE section of an "
                       "SQL statement.") +
            gap + QStringLiteral("For string delimiters, use single quotes.") + gap +
            QStringLiteral("For string wildcards, use the \"%\" sign (example: FirstName like 'Chris%').") + gap +
            QStringLiteral("For dates, write the date as YYYY-MM-DD in single quotes (example: AddedDate >= "
                           "'2008-09-10')."));
}

// When the focus leaves the first box in the days group, a value that ReadValueNumber reads as
// negative is cleared and the focus goes back. The event then goes on to the base class either
// way.
bool frmFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.txtValue1 && event->type() == QEvent::FocusOut) {
        const std::optional<SelectionGroup> group = chosenGroup();
        if (group == SelectionGroup::Days && editor::ReadValueNumber(ui.txtValue1->text()) < 0) {
            Prompt::message(this, QStringLiteral("You must enter positive integer value"));
            ui.txtValue1->clear();
            ui.txtValue1->setFocus();
        }
    }
    return QDialog::eventFilter(watched, event);
}
