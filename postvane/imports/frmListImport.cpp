#include "postvane/imports/frmListImport.h"

#include "common/core/ListName.h"
#include "common/core/ListTables.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "postvane/AppState.h"
#include "postvane/config/CustomLabels.h"
#include "postvane/data/ListServices.h"
#include "postvane/imports/ListImport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace imports;

namespace {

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
    , Shape1(new QLabel(this))
    , Label1(boldLabel(QStringLiteral("Step #1 - Browse to File"), "Label1", this))
    , Label19(boldLabel(QStringLiteral("Step #2 - Name of list"), "Label19", this))
    , cbAppendList(new QCheckBox(QStringLiteral("Add new records to existing email list"), this))
    , txtListName(new QLineEdit(this))
    , clbListName(new QComboBox(this))
    , Label28(boldLabel(QStringLiteral(" List Field Matching "), "Label28", this))
    , Label8(new QLabel(QStringLiteral("Please match the fields in your list to the fields in Postvane"), this))
    , Label27(boldLabel(QStringLiteral("Custom Fields"), "Label27", this))
    , cbDedupe(new QCheckBox(QStringLiteral("De-dupe the list after the import"), this))
    , cbCheckMasterBounceList(new QCheckBox(QStringLiteral("Check records against global suppression list"), this))
{
    setObjectName(QStringLiteral("frmListImport"));
    setWindowTitle(QStringLiteral("List Import"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);

    cbAppendList->setObjectName(QStringLiteral("cbAppendList"));
    txtListName->setObjectName(QStringLiteral("txtListName"));
    txtListName->setMaxLength(maxListNameLength);
    clbListName->setObjectName(QStringLiteral("clbListName"));
    clbListName->setEditable(true);
    clbListName->setInsertPolicy(QComboBox::NoInsert);
    clbListName->hide();
    Label8->setObjectName(QStringLiteral("Label8"));
    cbDedupe->setObjectName(QStringLiteral("cbDedupe"));
    cbCheckMasterBounceList->setObjectName(QStringLiteral("cbCheckMasterBounceList"));

    auto* layout = new QVBoxLayout(this);
    addFileStep(layout, Shape1, Label1);
    layout->addWidget(Label19);
    layout->addWidget(cbAppendList);
    layout->addWidget(txtListName);
    layout->addWidget(clbListName);
    layout->addWidget(Label28);
    layout->addWidget(Label8);

    // Two columns of labelled combos; the six custom columns below "Custom Fields".
    struct Place
    {
        const char* column;
        int row;
        int side; // 0 left, 1 right
        bool custom;
    };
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
    auto* fields = new QGridLayout;
    auto* custom = new QGridLayout;
    QLabel** customLabels[] = {&lblNumeric1, &lblNumeric2, &lblNumeric3, &lblText1, &lblText2, &lblText3};
    int customIndex = 0;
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
    }
    layout->addLayout(fields);
    layout->addWidget(Label27);
    layout->addLayout(custom);
    layout->addWidget(cbDedupe);
    layout->addWidget(cbCheckMasterBounceList);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdImport);
    layout->addLayout(buttons);

    connect(cbAppendList, &QCheckBox::toggled, this, &frmListImport::appendModeChanged);
    // The characters a list name may not hold are dropped as they are typed or pasted.
    connect(txtListName, &QLineEdit::textEdited, this, [this](const QString& text) {
        QString kept;
        for (const QChar c : text) {
            if (!IsRefusedListNameChar(c))
                kept += c;
        }
        if (kept != text) {
            const int cursor = txtListName->cursorPosition() - int(text.size() - kept.size());
            txtListName->setText(kept);
            txtListName->setCursorPosition(std::max(cursor, 0));
        }
    });
    ClearFieldMatching();
    EnableFieldMatching(false);
    finishControls();
    load();
}

void frmListImport::load()
{
    data::Feedback feedback;
    clbListName->clear();
    clbListName->addItems(data::LoadListNames(m_state.listConnection, feedback));
    clbListName->setCurrentIndex(-1);

    QString error;
    const std::optional<config::CustomLabels> captions = config::readCustomLabels(m_state.masterConnection, &error);
    if (!captions) {
        TraceLog(error, true);
        return;
    }
    const std::pair<QLabel*, QString> labels[] = {
        {lblText1, captions->text1},
        {lblText2, captions->text2},
        {lblText3, captions->text3},
        {lblNumeric1, captions->numeric1},
        {lblNumeric2, captions->numeric2},
        {lblNumeric3, captions->numeric3},
    };
    for (const auto& [label, caption] : labels) {
        if (!caption.isEmpty())
            label->setText(caption);
    }
}

QComboBox* frmListImport::fieldCombo(const QString& column) const
{
    const int index = importColumnIndex(column);
    return index < 0 ? nullptr : m_fieldCombos[size_t(index)];
}

void frmListImport::appendModeChanged()
{
    const bool append = cbAppendList->isChecked();
    txtListName->setVisible(!append);
    clbListName->setVisible(append);
}

void frmListImport::checkListNameTaken()
{
    const QString name = txtListName->text();
    if (name.isEmpty() || !TableExists(m_state.listConnection, name))
        return;
    Prompt::message(this,
                    QStringLiteral("That list name already exists"),
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Error"));
    txtListName->clear();
    txtListName->setFocus();
}

bool frmListImport::ListExists(const QString& name)
{
    return imports::ListExists(m_state.listConnection, name);
}

bool frmListImport::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtListName && event->type() == QEvent::FocusOut && isVisible()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            checkListNameTaken();
    }
    return ImportWindow::eventFilter(watched, event);
}

void frmListImport::importFile()
{
    if (session() && session()->isActive())
        return;
    if (!checkFileBox())
        return;
    const bool append = cbAppendList->isChecked();
    if (!append && txtListName->text().isEmpty()) {
        fail(QStringLiteral("You must enter a list name"), txtListName);
        return;
    }
    // Only an entry chosen from the list counts, not text typed into the box.
    const int chosen = clbListName->currentIndex();
    const bool listChosen = chosen >= 0 && clbListName->itemText(chosen) == clbListName->currentText();
    if (append && !listChosen) {
        fail(QStringLiteral("You must select a list name to append to"), clbListName);
        return;
    }
    f_sTargetList = append ? clbListName->itemText(chosen) : txtListName->text();
    if (!append) {
        if (ListExists(f_sTargetList)) {
            fail(QStringLiteral("The list name you entered already exists"), txtListName);
            return;
        }
        if (const std::optional<QString> refused = refuseListName(f_sTargetList)) {
            fail(*refused, txtListName);
            return;
        }
    } else if (!ListExists(f_sTargetList)) {
        fail(QStringLiteral("The list name you entered does not exist"), clbListName);
        return;
    }
    QComboBox* email = m_fieldCombos.front();
    if (chosenField(email) < 1) {
        fail(QStringLiteral("You must at least map the email address field"), email);
        return;
    }

    ImportSession::Request request;
    request.job.table = f_sTargetList;
    for (int i = 0; i < importColumnCount; ++i)
        request.job.fields[size_t(i)] = chosenField(m_fieldCombos[size_t(i)]);
    request.newList = !append;
    request.dedupe = cbDedupe->isChecked();
    request.suppress = cbCheckMasterBounceList->isChecked();
    startSession(std::move(request));
}

void frmListImport::importFailed()
{
    if (!cbAppendList->isChecked())
        txtListName->setFocus();
}
