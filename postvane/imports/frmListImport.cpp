/*
 * Builds the list import window. It has a file step, a list name that is either typed as new or
 * chosen from existing lists, one field combo per import column, and dedupe and suppression
 * options. The constructor makes the controls, lays them out on a scrolling page, sets the tab
 * order, clears and disables field matching, then load fills in the list names and custom
 * captions. importFile checks the inputs in a fixed order, stops at the first failure, and turns
 * the combo choices into an ImportSession::Request for startSession. The event filter on the name
 * box drops some keys and warns when a taken name is left.
 */
#include "postvane/imports/frmListImport.h"

#include "common/core/ListName.h"
#include "common/core/ListTables.h"
#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/ScrollingPage.h"
#include "postvane/AppState.h"
#include "postvane/config/CustomLabels.h"
#include "postvane/data/ListServices.h"
#include "postvane/imports/ListImport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>
#include <vector>

using namespace imports;

namespace {

// The keys the list-name box drops as they are typed. Whatever else the one list-name rule refuses
// (a "]", a line break in pasted text, a name too long) stays as the user put it and is refused,
// with its reason, when the import starts: the box never changes a name behind the user's back.
bool droppedAsTyped(const QString& typed)
{
    // Only a single-character key text can be dropped; pasted text or a multi-character input
    // string passes and is judged by CheckListName at import time.
    return typed.size() == 1 && listNameKeysDropped.contains(typed.front());
}

// Copies the label's own font before setting bold, so its family and size are kept.
QLabel* boldLabel(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

} // namespace

frmListImport::frmListImport(AppState& state, QWidget* parent)
    : ImportWindow(state, parent, Qt::WindowFlags())
{
    setObjectName(QStringLiteral("frmListImport"));
    setWindowTitle(QStringLiteral("List Import"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    makeControls();

    // The steps scroll where the window has less room than they take (a small screen); Cancel and
    // Import Now stay in sight under them.
    auto* steps = new QWidget;
    steps->setObjectName(QStringLiteral("fraSteps"));
    auto* layout = new QVBoxLayout(steps);
    layout->setContentsMargins(0, 0, 0, 0);
    // makeControls must have run first: the layout only places the ui pointers it created.
    addFileStep(layout, ui.Shape1, ui.Label1);
    layout->addWidget(ui.Label19);
    layout->addWidget(ui.cbAppendList);
    layout->addWidget(ui.txtListName);
    layout->addWidget(ui.clbListName);
    layout->addWidget(ui.Label28);
    layout->addWidget(ui.Label8);
    // The combos come back in screen order for the tab chain, not in importColumns order.
    const QList<QWidget*> fieldsInOrder = addFieldMatching(layout);
    layout->addWidget(ui.cbDedupe);
    layout->addWidget(ui.cbCheckMasterBounceList);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(ScrollingPage(steps), 1);
    outer->addLayout(ButtonRow({ui.cmdCancel, ui.cmdImport}));

    connect(ui.cbAppendList, &QCheckBox::toggled, this, &frmListImport::appendModeChanged);
    // Tab follows the screen: the controls were made before the field grid they stand around.
    QList<QWidget*> order = {ui.txtFilename, ui.cmdBrowse, ui.cbAppendList, ui.txtListName, ui.clbListName};
    order << fieldsInOrder << ui.cbDedupe << ui.cbCheckMasterBounceList;
    // Chains neighbouring pairs, so with order a, b, c, Tab goes a to b, then b to c.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    ClearFieldMatching();
    EnableFieldMatching(false);
    finishControls();
    load();
}

void frmListImport::makeControls()
{
    makeFileControls(ui);
    ui.Shape1 = new QLabel(this);
    ui.Label1 = boldLabel(QStringLiteral("Step #1 - Browse to File"), "Label1", this);
    ui.Label19 = boldLabel(QStringLiteral("Step #2 - Name of list"), "Label19", this);
    ui.cbAppendList = new QCheckBox(QStringLiteral("Add new records to existing email list"), this);
    ui.txtListName = new QLineEdit(this);
    ui.clbListName = new QComboBox(this);
    ui.Label28 = boldLabel(QStringLiteral(" List Field Matching "), "Label28", this);
    ui.Label8 = new QLabel(QStringLiteral("Please match the fields in your list to the fields in Postvane"), this);
    ui.Label27 = boldLabel(QStringLiteral("Custom Fields"), "Label27", this);
    ui.cbDedupe = new QCheckBox(QStringLiteral("De-dupe the list after the import"), this);
    ui.cbCheckMasterBounceList = new QCheckBox(QStringLiteral("Check records against global suppression list"), this);

    ui.cbAppendList->setObjectName(QStringLiteral("cbAppendList"));
    ui.txtListName->setObjectName(QStringLiteral("txtListName"));
    ui.clbListName->setObjectName(QStringLiteral("clbListName"));
    // Editable with NoInsert: typed text never becomes an item, which is why importFile compares
    // the current text with the chosen item's text.
    ui.clbListName->setEditable(true);
    ui.clbListName->setInsertPolicy(QComboBox::NoInsert);
    // Hidden while the append box is unchecked; appendModeChanged swaps it with the name box.
    ui.clbListName->hide();
    ui.Label8->setObjectName(QStringLiteral("Label8"));
    ui.cbDedupe->setObjectName(QStringLiteral("cbDedupe"));
    ui.cbCheckMasterBounceList->setObjectName(QStringLiteral("cbCheckMasterBounceList"));
}

// Every entry of importColumns needs a place, and the custom entries must come in the same order
// as customLabels (Numeric1 to Numeric3, then Text1 to Text3). Each side takes two grid columns,
// the label at side*2 and the combo at side*2+1, so side 1 uses columns 2 and 3. Sorting by
// (custom, side, row) gives the left column of the main grid top to bottom, then its right column,
// then the custom grid the same way. For example, EmailAddress (false,0,0) comes before
// AddressLine1 (false,1,0), which comes before Numeric1 (true,0,0).
QList<QWidget*> frmListImport::addFieldMatching(QVBoxLayout* layout)
{
    struct Place
    {
        const char* column;
        int row;
        int side; // 0 left, 1 right
        bool custom;
    };
    // clang-format off
    static constexpr Place places[] = {
        {"EmailAddress", 0, 0, false},   {"FirstName", 1, 0, false},    {"LastName", 2, 0, false},
        {"Company", 3, 0, false},        {"PhoneNumber", 4, 0, false},  {"FaxNumber", 5, 0, false},
        {"MobileNumber", 6, 0, false},   {"Title", 7, 0, false},        {"Currency", 8, 0, false},
        {"AddressLine1", 0, 1, false},   {"AddressLine2", 1, 1, false}, {"City", 2, 1, false},
        {"State", 3, 1, false},          {"ZipCode", 4, 1, false},      {"Country", 5, 1, false},
        {"CCEmailAddress", 6, 1, false}, {"Occupation", 7, 1, false},   {"UnsubscribeDate", 8, 1, false},
        {"Numeric1", 0, 0, true},        {"Numeric2", 1, 0, true},      {"Numeric3", 2, 0, true},
        {"Text1", 0, 1, true},           {"Text2", 1, 1, true},         {"Text3", 2, 1, true},
    };
    // clang-format on
    auto* fields = new QGridLayout;
    auto* custom = new QGridLayout;
    QLabel** customLabels[] = {
        &ui.lblNumeric1, &ui.lblNumeric2, &ui.lblNumeric3, &ui.lblText1, &ui.lblText2, &ui.lblText3};
    int customIndex = 0;
    std::vector<std::pair<const Place*, QComboBox*>> placed;
    // The combos are made in the order of the import's columns, so m_fieldCombos follows it.
    for (const ImportColumn& column : importColumns) {
        QComboBox* combo = addFieldCombo(column.combo);
        auto* label = new QLabel(QString::fromLatin1(column.caption), this);
        const Place* place = nullptr;
        for (const Place& p : places) {
            if (qstrcmp(p.column, column.column) == 0)
                place = &p;
        }
        Q_ASSERT(place);
        QGridLayout* grid = place->custom ? custom : fields;
        if (place->custom) {
            label->setObjectName(QStringLiteral("lbl") + QString::fromLatin1(column.column));
            *customLabels[customIndex++] = label;
        }
        grid->addWidget(label, place->row, place->side * 2);
        grid->addWidget(combo, place->row, place->side * 2 + 1);
        placed.emplace_back(place, combo);
    }
    layout->addLayout(fields);
    layout->addWidget(ui.Label27);
    layout->addLayout(custom);
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return std::tuple(a.first->custom, a.first->side, a.first->row) <
               std::tuple(b.first->custom, b.first->side, b.first->row);
    });
    QList<QWidget*> inOrder;
    for (const auto& [place, combo] : placed)
        inOrder << combo;
    return inOrder;
}

// The index is set to -1 so that no list starts chosen; importFile treats -1 as no choice. When
// the captions cannot be read, the error is traced and the default captions stay. An empty caption
// also keeps its label's default text.
void frmListImport::load()
{
    data::Feedback feedback;
    ui.clbListName->clear();
    ui.clbListName->addItems(data::LoadListNames(m_state.listConnection, feedback));
    ui.clbListName->setCurrentIndex(-1);

    QString error;
    const std::optional<config::CustomLabels> captions = config::readCustomLabels(m_state.masterConnection, &error);
    if (!captions) {
        TraceLog(error, true);
        return;
    }
    const std::pair<QLabel*, QString> labels[] = {
        {ui.lblText1, captions->text1},
        {ui.lblText2, captions->text2},
        {ui.lblText3, captions->text3},
        {ui.lblNumeric1, captions->numeric1},
        {ui.lblNumeric2, captions->numeric2},
        {ui.lblNumeric3, captions->numeric3},
    };
    for (const auto& [label, caption] : labels) {
        if (!caption.isEmpty())
            label->setText(caption);
    }
}

// m_fieldCombos follows importColumns order, so the index found for the column picks its combo; an
// unknown column gives nullptr.
QComboBox* frmListImport::fieldCombo(const QString& column) const
{
    const int index = importColumnIndex(column);
    return index < 0 ? nullptr : m_fieldCombos[size_t(index)];
}

void frmListImport::appendModeChanged()
{
    const bool append = ui.cbAppendList->isChecked();
    ui.txtListName->setVisible(!append);
    ui.clbListName->setVisible(append);
}

// An empty name is not checked. A taken name shows the message, empties the box and returns focus
// to it.
void frmListImport::checkListNameTaken()
{
    const QString name = ui.txtListName->text();
    if (name.isEmpty() || !TableExists(m_state.listConnection, name))
        return;
    Prompt::message(this,
                    QStringLiteral("That list name already exists"),
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Error"));
    ui.txtListName->clear();
    ui.txtListName->setFocus();
}

bool frmListImport::ListExists(const QString& name)
{
    return imports::ListExists(m_state.listConnection, name);
}

bool frmListImport::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the key, so it never reaches the box.
    if (watched == ui.txtListName && event->type() == QEvent::KeyPress &&
        droppedAsTyped(static_cast<QKeyEvent*>(event)->text()))
        return true;
    if (watched == ui.txtListName && event->type() == QEvent::FocusOut && isVisible()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Leaving for another window or a popup menu does not warn; isVisible keeps a hidden or
        // closing window silent.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            checkListNameTaken();
    }
    return ImportWindow::eventFilter(watched, event);
}

void frmListImport::importFile()
{
    // A second click while an import runs does nothing.
    if (session() && session()->isActive())
        return;
    if (!checkFileBox())
        return;
    const bool append = ui.cbAppendList->isChecked();
    if (!append && ui.txtListName->text().isEmpty()) {
        fail(QStringLiteral("You must enter a list name"), ui.txtListName);
        return;
    }
    // Only an entry chosen from the list counts, not text typed into the box.
    const int chosen = ui.clbListName->currentIndex();
    // For example, if the user chooses "Alpha" and then edits the text to "Alph", the index stays
    // 0 but the texts differ, so no list counts as chosen.
    const bool listChosen = chosen >= 0 && ui.clbListName->itemText(chosen) == ui.clbListName->currentText();
    if (append && !listChosen) {
        fail(QStringLiteral("You must select a list name to append to"), ui.clbListName);
        return;
    }
    f_sTargetList = append ? ui.clbListName->itemText(chosen) : ui.txtListName->text();
    if (!append) {
        // The rule first, in the words of New List: a name the program keeps is no list of the user's.
        if (const std::optional<ListNameProblem> problem = CheckListName(f_sTargetList)) {
            Prompt::message(this, problem->text, QMessageBox::Ok, QMessageBox::Critical, problem->title);
            ui.txtListName->setFocus();
            return;
        }
        if (ListExists(f_sTargetList)) {
            fail(QStringLiteral("The list name you entered already exists"), ui.txtListName);
            return;
        }
    } else if (!ListExists(f_sTargetList)) {
        fail(QStringLiteral("The list name you entered does not exist"), ui.clbListName);
        return;
    }
    // The front combo is EmailAddress's, because importColumns starts with it; a field of 0 means
    // not imported.
    QComboBox* email = m_fieldCombos.front();
    if (chosenField(email) < 1) {
        fail(QStringLiteral("You must at least map the email address field"), email);
        return;
    }

    ImportSession::Request request;
    request.job.table = f_sTargetList;
    // Each column gets its chosen 1-based field, or 0 when its combo maps none.
    for (int i = 0; i < importColumnCount; ++i)
        request.job.fields[size_t(i)] = chosenField(m_fieldCombos[size_t(i)]);
    request.newList = !append;
    request.dedupe = ui.cbDedupe->isChecked();
    request.suppress = ui.cbCheckMasterBounceList->isChecked();
    startSession(std::move(request));
}

void frmListImport::importFailed()
{
    // Focus returns to the name box only when making a new list; in append mode the chosen list
    // stays as it is.
    if (!ui.cbAppendList->isChecked())
        ui.txtListName->setFocus();
}
