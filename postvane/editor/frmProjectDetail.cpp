/*
 * Edits one campaign in a window with three tab pages: recipients (one list or several, filters, a
 * preview grid with recipient, bounce and unsubscribe counts), the message (a MessagePage) and
 * extras. The constructor builds every control and then load fills the choices, reads the campaign
 * through LoadCampaign, copies its fields into the controls and keeps a snapshot of them from
 * shownFields for the change check in cancel. Multiple lists and filters are written to the
 * database as soon as their commands run, while the other fields are written only by save, which
 * collects them through shownFields and closes the window after m_saveDelay. A failed load
 * disables Save through loadFailed. Each activation, whether of the window or of its MDI frame,
 * refreshes the list preview and the HTML preview.
 */
#include "postvane/editor/frmProjectDetail.h"

#include "common/core/ListName.h"
#include "common/core/ListTables.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Grid.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/ScrollingPage.h"
#include "postvane/AppState.h"
#include "postvane/data/ListServices.h"
#include "postvane/editor/AltShortcut.h"
#include "postvane/editor/CampaignRecord.h"
#include "postvane/editor/FilterRows.h"
#include "postvane/editor/ListPreview.h"
#include "postvane/editor/MessagePage.h"
#include "postvane/editor/PictureButton.h"
#include "postvane/editor/RecipientLists.h"
#include "postvane/editor/ReportFailure.h"
#include "postvane/editor/frmFilter.h"
#include "postvane/editor/frmInsertMergeFields.h"
#include "postvane/editor/frmSelectList.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Name of the grid's layout file; Grid resolves it separately for reading and writing against the
// program folder and the data path.
constexpr const char* layoutFileName = "pd.dat";

// Why a file that exists cannot be read; nullopt when it is missing or readable.
std::optional<QString> unreadableFile(const QString& path)
{
    const QFileInfo info(path);
    // An empty path counts as missing, so a campaign without a message file gets no report.
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    if (!info.isFile())
        return QStringLiteral("It is not a file.");
    QFile file(path);
    // Opening the file is the test; QFile closes it again when it goes out of scope.
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return std::nullopt;
}

// The colour is applied through a style sheet; an object name is set only when one is given.
QLabel* colouredLabel(QWidget* parent, const QString& text, const char* colour, const char* name = nullptr)
{
    auto* label = new QLabel(text, parent);
    if (name)
        label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

} // namespace

frmProjectDetail::frmProjectDetail(AppState& state, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_hooks(std::move(hooks))
    , m_campaignId(state.currentCampaignId)
{
    setObjectName(QStringLiteral("frmProjectDetail"));
    setWindowTitle(QStringLiteral("Campaign Detail"));
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);
    // A plain QWidget paints its palette's Window colour only with auto-fill on, so without this
    // the grey would not show.
    setAutoFillBackground(true);
    // load needs every control that buildControls creates.
    buildControls();
    load();
}

frmProjectDetail::~frmProjectDetail() = default;

void frmProjectDetail::buildControls()
{
    ui.Shape1 = new QLabel(QStringLiteral("  Campaign Editor"), this);
    ui.Shape1->setObjectName(QStringLiteral("Shape1"));
    ui.Shape1->setStyleSheet(
        QStringLiteral("background-color: rgb(168, 32, 0); color: white; font-size: 16pt; font-weight: bold;"));
    ui.Shape1->setFixedHeight(40);

    ui.C1Tab1 = new QTabWidget(this);
    ui.C1Tab1->setObjectName(QStringLiteral("C1Tab1"));
    // The steps scroll where the window has less room than they take (a small screen); Cancel and
    // Save stay in sight under them.
    ui.C1Tab1->addTab(ScrollingPage(buildRecipientsPage()), QStringLiteral("Step #&1 -  List && Filters"));
    // The message page is created on its own so that load, shownFields and the Alt+B shortcut can
    // reach it through ui.message.
    ui.message = new MessagePage(m_state, m_campaignId, ui.C1Tab1);
    ui.C1Tab1->addTab(ScrollingPage(ui.message), QStringLiteral("Step #&2 - The Message"));
    ui.C1Tab1->addTab(ScrollingPage(buildExtrasPage()), QStringLiteral("Step #&3 - Extras"));

    ui.cmdCancel = pictureButton(
        this, "cmdCancel", QStringLiteral("Cancel"), QStringLiteral("Closes edit screen without saving changes"), 72);
    // This button is labelled Save and is what save is connected to; loadFailed disables it.
    ui.cmdClose = pictureButton(
        this, "cmdClose", QStringLiteral("Save"), QStringLiteral("Closes edit screen and saves changes"), 72);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ui.cmdCancel);
    bottom->addWidget(ui.cmdClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(ui.Shape1);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addWidget(ui.C1Tab1, 1);
    body->addLayout(bottom);
    layout->addLayout(body, 1);
    resize(760, 600);

    connect(ui.cmdClose, &CustomButton::Click, this, &frmProjectDetail::save);
    connect(ui.cmdCancel, &CustomButton::Click, this, &frmProjectDetail::cancel);
    // Return and Space press a focused button; Return in a field is the field's.
    setDialogKeys(this, nullptr, nullptr);
    // applyPlainTextRule runs again every time the Message tab becomes current, not only at load.
    connect(ui.C1Tab1, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == 1)
            ui.message->applyPlainTextRule();
    });
    // The message page's merge-field request opens the same subject picker as Alt+G.
    connect(ui.message, &MessagePage::insertMergeFieldRequested, this, &frmProjectDetail::openSubjectPicker);

    // Every shortcut is scoped to this widget and its children, so each one works only while focus
    // is inside this window.
    addAltShortcut(this, Qt::Key_C, this, &frmProjectDetail::cancel, Qt::WidgetWithChildrenShortcut);
    // This is a QWidget, not a QDialog, so Escape needs its own shortcut; it goes through cancel,
    // which asks before discarding changes.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &frmProjectDetail::cancel);
    addAltShortcut(this, Qt::Key_S, this, &frmProjectDetail::save, Qt::WidgetWithChildrenShortcut);
    addAltShortcut(this, Qt::Key_L, this, &frmProjectDetail::newList, Qt::WidgetWithChildrenShortcut);
    addAltShortcut(this, Qt::Key_E, this, &frmProjectDetail::editList, Qt::WidgetWithChildrenShortcut);
    addAltShortcut(this, Qt::Key_W, this, &frmProjectDetail::newFilter, Qt::WidgetWithChildrenShortcut);
    addAltShortcut(this, Qt::Key_D, this, &frmProjectDetail::editFilter, Qt::WidgetWithChildrenShortcut);
    addAltShortcut(this, Qt::Key_R, this, &frmProjectDetail::removeFilter, Qt::WidgetWithChildrenShortcut);
    addAltShortcut(this, Qt::Key_G, this, &frmProjectDetail::openSubjectPicker, Qt::WidgetWithChildrenShortcut);
    addAltShortcut(this, Qt::Key_B, ui.message, &MessagePage::browseAttachment, Qt::WidgetWithChildrenShortcut);
}

QWidget* frmProjectDetail::buildRecipientsPage()
{
    auto* page = new QWidget;
    createRecipientsControls(page);
    layOutRecipientsPage(page);
    QString error;
    // The grid is bound to the list database; a failure is only traced and the page is still
    // built.
    if (!ui.GridEX1->setDatabase(m_state.listConnection.path(), &error))
        TraceLog(error, true);

    connectRecipientsPage();
    return page;
}

void frmProjectDetail::createRecipientsControls(QWidget* page)
{
    ui.clbList = new QComboBox(page);
    ui.clbList->setObjectName(QStringLiteral("clbList"));
    ui.clbList->setMinimumWidth(240);
    ui.clbMultipleLists = new QListWidget(page);
    ui.clbMultipleLists->setObjectName(QStringLiteral("clbMultipleLists"));
    // Sorting is on, so lists show alphabetically whatever order CampaignLists returns them in.
    ui.clbMultipleLists->setSortingEnabled(true);
    ui.clbMultipleLists->setMaximumHeight(90);
    // The multiple-list box and its two buttons start hidden; applyMultipleListsMode shows or
    // hides them according to the checkbox.
    ui.clbMultipleLists->hide();
    ui.cbUseMultipleLists = new QCheckBox(QStringLiteral("Use Multiple Lists"), page);
    ui.cbUseMultipleLists->setObjectName(QStringLiteral("cbUseMultipleLists"));
    ui.cmdEditList =
        pictureButton(page, "cmdEditList", QStringLiteral("&Edit List"), QStringLiteral("Edit selected list"));
    ui.cmdNewList =
        pictureButton(page, "cmdNewList", QStringLiteral("Create a New &List"), QStringLiteral("Create new list"), 130);
    ui.cmdAddMultipleList = pictureButton(page, "cmdAddMultipleList", QStringLiteral("Add List"));
    ui.cmdAddMultipleList->hide();
    ui.cmdRemoveMultipleList = pictureButton(page, "cmdRemoveMultipleList", QStringLiteral("Remove List"));
    ui.cmdRemoveMultipleList->hide();
    ui.lbFilters = new QListWidget(page);
    ui.lbFilters->setObjectName(QStringLiteral("lbFilters"));
    ui.lbFilters->setMaximumHeight(90);
    ui.cmdNewFilter =
        pictureButton(page, "cmdNewFilter", QStringLiteral("New Filter"), QStringLiteral("Create new filter"));
    ui.cmdEditFilter =
        pictureButton(page, "cmdEditFilter", QStringLiteral("Edit Filter"), QStringLiteral("Edit selected filter"));
    ui.cmdRemoveFilter = pictureButton(
        page, "cmdRemoveFilter", QStringLiteral("Remove Filter"), QStringLiteral("Remove selected filter"));
    ui.GridEX1 = new Grid(page);
    ui.GridEX1->setObjectName(QStringLiteral("GridEX1"));
    ui.lblRecipientCount = new QLabel(page);
    ui.lblRecipientCount->setObjectName(QStringLiteral("lblRecipientCount"));
    ui.lblRecipientCount->setWordWrap(true);
    ui.lblUnsubscribes = colouredLabel(page, QStringLiteral("0 Unsubscribes"), "blue", "lblUnsubscribes");
    ui.lblBounces = colouredLabel(page, QStringLiteral("0 Bounces"), "red", "lblBounces");
}

void frmProjectDetail::layOutRecipientsPage(QWidget* page)
{
    auto* listRow = new QHBoxLayout;
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(new QLabel(QStringLiteral("Select an email list"), page));
    listColumn->addWidget(ui.clbList);
    listColumn->addWidget(ui.clbMultipleLists);
    listColumn->addWidget(ui.cbUseMultipleLists);
    listRow->addLayout(listColumn, 1);
    auto* listButtons = new QGridLayout;
    listButtons->addWidget(ui.cmdEditList, 0, 0);
    listButtons->addWidget(ui.cmdNewList, 0, 1);
    listButtons->addWidget(ui.cmdAddMultipleList, 1, 0);
    listButtons->addWidget(ui.cmdRemoveMultipleList, 1, 1);
    listRow->addLayout(listButtons);

    auto* filterRow = new QHBoxLayout;
    auto* filterColumn = new QVBoxLayout;
    filterColumn->addWidget(new QLabel(QStringLiteral("<b>Filters</b>"), page));
    filterColumn->addWidget(new QLabel(QStringLiteral("Send only to people..."), page));
    filterColumn->addWidget(ui.lbFilters);
    filterRow->addLayout(filterColumn, 1);
    auto* filterButtons = new QVBoxLayout;
    filterButtons->addWidget(ui.cmdNewFilter);
    filterButtons->addWidget(ui.cmdEditFilter);
    filterButtons->addWidget(ui.cmdRemoveFilter);
    filterButtons->addStretch();
    filterRow->addLayout(filterButtons);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("<b>Preview</b>"), page));
    countRow->addWidget(ui.lblRecipientCount, 1);
    countRow->addWidget(ui.lblUnsubscribes);
    countRow->addWidget(ui.lblBounces);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(listRow);
    layout->addLayout(filterRow);
    layout->addLayout(countRow);
    layout->addWidget(ui.GridEX1, 1);
    layout->addWidget(
        colouredLabel(page, QStringLiteral("Note: Bounces and Unsubscribes are automatically filtered"), "darkblue"));
}

void frmProjectDetail::connectRecipientsPage()
{
    // Both list selectors drive the preview; load and newList block these signals while filling
    // the boxes so no preview runs on a half-filled window.
    connect(ui.clbList, &QComboBox::currentIndexChanged, this, &frmProjectDetail::RefreshListPreview);
    connect(ui.clbMultipleLists, &QListWidget::currentRowChanged, this, &frmProjectDetail::RefreshListPreview);
    // clicked fires only for the user, so the setChecked in load does not trigger it; load calls
    // applyMultipleListsMode itself.
    connect(ui.cbUseMultipleLists, &QCheckBox::clicked, this, &frmProjectDetail::applyMultipleListsMode);
    connect(ui.cmdAddMultipleList, &CustomButton::Click, this, &frmProjectDetail::addMultipleList);
    connect(ui.cmdRemoveMultipleList, &CustomButton::Click, this, &frmProjectDetail::removeMultipleList);
    connect(ui.cmdEditList, &CustomButton::Click, this, &frmProjectDetail::editList);
    connect(ui.cmdNewList, &CustomButton::Click, this, &frmProjectDetail::newList);
    connect(ui.cmdNewFilter, &CustomButton::Click, this, &frmProjectDetail::newFilter);
    connect(ui.cmdEditFilter, &CustomButton::Click, this, &frmProjectDetail::editFilter);
    // A double-click on a filter does the same as Edit Filter.
    connect(ui.lbFilters, &QListWidget::itemDoubleClicked, this, &frmProjectDetail::editFilter);
    connect(ui.cmdRemoveFilter, &CustomButton::Click, this, &frmProjectDetail::removeFilter);
}

QWidget* frmProjectDetail::buildExtrasPage()
{
    auto* page = new QWidget;
    ui.txtCompletionStatusEmailAddress = new QLineEdit(page);
    ui.txtCompletionStatusEmailAddress->setObjectName(QStringLiteral("txtCompletionStatusEmailAddress"));
    ui.txtCompletionStatusEmailAddress->setToolTip(
        QStringLiteral("Enter the email address to where the log file will be sent."));
    ui.clbChainToCampaignID = new QComboBox(page);
    ui.clbChainToCampaignID->setObjectName(QStringLiteral("clbChainToCampaignID"));
    ui.clbChainToCampaignID->setEditable(true);
    // Typed text is never added as an item; shownFields stores 0 when the text matches no item.
    ui.clbChainToCampaignID->setInsertPolicy(QComboBox::NoInsert);
    ui.txtMessagesPerHour = new QLineEdit(page);
    ui.txtMessagesPerHour->setObjectName(QStringLiteral("txtMessagesPerHour"));
    ui.txtCharacterSet = new QLineEdit(page);
    ui.txtCharacterSet->setObjectName(QStringLiteral("txtCharacterSet"));
    ui.txtCharacterSet->setToolTip(QStringLiteral("Enter a character set. If blank ISO-8859-1 will be use"));

    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(QStringLiteral("Send summary report to:"), page), 0, 0);
    grid->addWidget(ui.txtCompletionStatusEmailAddress, 0, 1);
    grid->addWidget(colouredLabel(page,
                                  QStringLiteral("Separate several addresses with commas, "
                                                 "e.g. boss@example.com,me@example.com"),
                                  "#c00000"),
                    1,
                    1);
    grid->addWidget(new QLabel(QStringLiteral("Run this campaign next:"), page), 2, 0);
    grid->addWidget(ui.clbChainToCampaignID, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Throttling - Messages Per Hour:"), page), 3, 0);
    auto* rate = new QHBoxLayout;
    rate->addWidget(ui.txtMessagesPerHour);
    rate->addWidget(colouredLabel(page, QStringLiteral("(Set to 0 for no throttling)"), "#c00000"));
    rate->addStretch();
    grid->addLayout(rate, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Character set:"), page), 4, 0);
    grid->addWidget(ui.txtCharacterSet, 4, 1);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);

    // The rate box is watched so that eventFilter can check its value when it loses focus.
    ui.txtMessagesPerHour->installEventFilter(this);
    return page;
}

void frmProjectDetail::loadFailed(const QString& error)
{
    // Save would write these empty boxes over the stored campaign.
    m_loadError = error;
    // Save is blocked twice: the button is disabled here, and save itself checks m_loadError
    // because the Alt+S shortcut does not go through the button.
    ui.cmdClose->setEnabled(false);
    ui.cmdClose->setToolTip(QStringLiteral("The campaign could not be loaded, so it cannot be saved"));
    ReportFailure(this, QStringLiteral("The campaign could not be loaded, so it cannot be saved:"), error);
}

void frmProjectDetail::load()
{
    QString error;
    {
        // The blocker keeps currentIndexChanged from running a preview for each name while the box
        // is filled.
        const QSignalBlocker blocker(ui.clbList);
        ui.clbList->addItems(ListTables(m_state.listConnection, ListRule::Offered, &error));
        // No list is selected until the campaign's own list is matched below.
        ui.clbList->setCurrentIndex(-1);
    }
    // An error is detected by a non-empty message. m_loaded stays false, so cancel never asks
    // about changes and activation does not refresh.
    if (!error.isEmpty()) {
        // Without the names, the campaign's list would be saved as none.
        loadFailed(error);
        return;
    }
    // The first item carries 0, so a campaign with no chained campaign matches it.
    ui.clbChainToCampaignID->addItem(QStringLiteral("<No Selection>"), qint64(0));
    for (const editor::ChainChoice& choice : editor::ChainChoices(m_state.masterConnection, m_campaignId, &error))
        ui.clbChainToCampaignID->addItem(choice.name, choice.campaignId);
    if (!error.isEmpty()) {
        loadFailed(error);
        return;
    }
    // The box is left blank until the campaign's chain id is known.
    ui.clbChainToCampaignID->setCurrentIndex(-1);
    ui.clbChainToCampaignID->setEditText(QString());

    const std::optional<editor::LoadedCampaign> loaded =
        editor::LoadCampaign(m_state.masterConnection, m_campaignId, &error);
    if (!loaded) {
        loadFailed(error);
        return;
    }
    setWindowTitle(QStringLiteral("Campaign Detail - ") + loaded->name);
    const editor::CampaignFields& f = loaded->fields;
    {
        const QSignalBlocker blocker(ui.clbList);
        // The match is exact and case-sensitive; if the stored list is not among the offered names
        // the index is -1, and shownFields would then give an empty list name.
        ui.clbList->setCurrentIndex(ui.clbList->findText(f.listName, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    // Chain defaults to "<No Selection>"; an id that no item carries also ends on it. For example
    // a stored id of 0 is found at index 0.
    ui.clbChainToCampaignID->setCurrentIndex(0);
    const int chained = ui.clbChainToCampaignID->findData(f.chainToCampaignId);
    if (chained >= 0)
        ui.clbChainToCampaignID->setCurrentIndex(chained);

    MessagePage::Controls& m = ui.message->ui;
    m.txtFrom->setText(f.fromAddress);
    m.txtFromName->setText(f.fromName);
    m.txtReplyTo->setText(f.replyToAddress);
    m.txtAttachment->setText(f.attachmentFileName);
    m.optPlainText->setChecked(f.plainTextOnly);
    m.txtHTMLMessageFile->setText(f.htmlMessageFile);
    m.txtPlainTextMessageFile->setText(f.plainTextMessageFile);
    ui.txtCompletionStatusEmailAddress->setText(f.completionStatusEmailAddress);
    m.txtSubject->setText(f.subject);
    ui.txtMessagesPerHour->setText(f.messagesPerHour);
    m.cbUseFilesForMessageBodies->setChecked(f.useFilesForMessageBodies);
    m.cbIncludeFriendlyName->setChecked(f.includeFriendlyName);
    ui.cbUseMultipleLists->setChecked(f.useMultipleLists);
    ui.txtCharacterSet->setText(f.characterSet);

    // Order matters: the checkbox was set above, multiple lists and filters are read next, and
    // only then is the preview run, since RefreshListPreview reads the checkbox and the selected
    // list.
    LoadMultipleLists();
    LoadFilters();
    RefreshListPreview();
    ui.message->applyMessageSourceRule();
    ui.message->applyPlainTextRule();
    // This call also refreshes the preview a second time, now with the list controls shown or
    // hidden to match the checkbox.
    applyMultipleListsMode();

    const QString layout = layoutReadPath();
    // The saved grid layout is applied only when its file exists; the font size is set then even
    // if loading the layout failed.
    if (QFileInfo::exists(layout)) {
        if (!ui.GridEX1->loadLayout(layout, &error))
            TraceLog(error, true);
        ui.GridEX1->setFontSize(8.25);
    }
    // The snapshot is taken only after every control is filled, and m_loaded is set after it, so
    // hasChanges and activation see a complete window.
    m_loadedFields = shownFields();
    m_loaded = true;

    // A message file that is there but cannot be read is no missing message.
    if (const std::optional<QString> why = unreadableFile(f_sCurrentHTMLFile()))
        ReportFailure(this,
                      QStringLiteral("The campaign's message %1 cannot be read:")
                          .arg(QDir::toNativeSeparators(f_sCurrentHTMLFile())),
                      *why);
}

QString frmProjectDetail::layoutReadPath() const
{
    return Grid::layoutReadPath(QString::fromLatin1(layoutFileName), m_state.programFolder(), m_state.dataPath());
}

QString frmProjectDetail::layoutWritePath() const
{
    return Grid::layoutWritePath(QString::fromLatin1(layoutFileName), m_state.programFolder(), m_state.dataPath());
}

QString frmProjectDetail::f_sCurrentHTMLFile() const
{
    return ui.message->currentHtmlFile();
}

void frmProjectDetail::UpdateHTMLPreview()
{
    ui.message->UpdateHTMLPreview();
}

// ---- page 1 ----

void frmProjectDetail::LoadFilters()
{
    // Each item carries its filter id in Qt::UserRole, which editFilter and removeFilter read
    // back.
    ui.lbFilters->clear();
    QString error;
    for (const editor::FilterLine& line : editor::FilterLines(m_state.masterConnection, m_campaignId, &error)) {
        auto* item = new QListWidgetItem(line.text, ui.lbFilters);
        item->setData(Qt::UserRole, line.filterId);
    }
    // Whatever rows were read are still shown alongside the failure report.
    if (!error.isEmpty())
        ReportFailure(this, QStringLiteral("The campaign's filters could not be read:"), error);
    // No filter is current after a reload, so editing or removing needs a fresh selection.
    ui.lbFilters->setCurrentRow(-1);
}

void frmProjectDetail::LoadMultipleLists()
{
    {
        // Clearing and refilling happen under blockers so the preview does not refresh on each
        // change.
        const QSignalBlocker blocker(ui.clbMultipleLists);
        ui.clbMultipleLists->clear();
    }
    QString error;
    const std::vector<editor::CampaignList> lists =
        editor::CampaignLists(m_state.masterConnection, m_campaignId, &error);
    // The failure is reported, but any rows returned are still listed.
    if (!error.isEmpty()) {
        ReportFailure(this, QStringLiteral("The campaign's lists could not be read:"), error);
    }
    {
        const QSignalBlocker blocker(ui.clbMultipleLists);
        for (const editor::CampaignList& list : lists) {
            auto* item = new QListWidgetItem(list.name, ui.clbMultipleLists);
            item->setData(Qt::UserRole, list.multipleListId);
        }
    }
    // Selecting the first row happens outside the blockers, so it emits currentRowChanged and
    // refreshes the preview.
    if (ui.clbMultipleLists->count() > 0)
        ui.clbMultipleLists->setCurrentRow(0);
}

QString frmProjectDetail::previewedList() const
{
    // The checkbox decides which control names the previewed list; an empty string means no list.
    if (ui.cbUseMultipleLists->isChecked()) {
        const QListWidgetItem* item = ui.clbMultipleLists->currentItem();
        return item ? item->text() : QString();
    }
    // With no current item the index is -1 and no list is previewed.
    return ui.clbList->currentIndex() >= 0 ? ui.clbList->currentText() : QString();
}

void frmProjectDetail::RefreshListPreview()
{
    const QString list = previewedList();
    // With no list the grid and count are cleared and the totals show a default-constructed
    // ListTotalsText.
    if (list.isEmpty()) {
        clearPreview();
        ui.lblRecipientCount->clear();
        showTotals(editor::ListTotalsText());
        return;
    }

    const editor::ListPreview preview(m_state.masterConnection, m_state.listConnection, m_campaignId, list);
    // An unusable preview shows its problem in red in the count label; totals are still read for
    // the list.
    if (!preview.usable()) {
        clearPreview();
        ui.lblRecipientCount->setStyleSheet(QStringLiteral("color: red;"));
        ui.lblRecipientCount->setText(preview.problem());
        LoadTotalCounts();
        return;
    }
    ui.GridEX1->setRecordSource(preview.recordSource());
    QString error;
    // On a failed rebind this returns before the count and totals, so those labels keep their
    // previous text.
    if (!ui.GridEX1->rebind(&error)) {
        TraceLog(error, true);
        return;
    }
    // The column is found by field name and is -1 when the source has no EmailAddress field, in
    // which case no width is set.
    const int email = ui.GridEX1->gridModel()->fieldColumn(QStringLiteral("EmailAddress"));
    if (email >= 0)
        ui.GridEX1->setColumnWidth(email, 200);
    // Clears a red style left by an earlier unusable list.
    ui.lblRecipientCount->setStyleSheet(QString());
    if (const std::optional<QString> count = preview.recipientsText(&error))
        ui.lblRecipientCount->setText(*count);
    else
        TraceLog(error, true);
    LoadTotalCounts();
}

void frmProjectDetail::clearPreview()
{
    ui.GridEX1->setRecordSource(QString());
    ui.GridEX1->gridModel()->clear();
}

void frmProjectDetail::LoadTotalCounts()
{
    QString error;
    // The totals are read for the list currently previewed; on failure the labels keep their
    // previous text.
    const std::optional<editor::ListTotalsText> totals =
        editor::ListTotals(m_state.listConnection, previewedList(), &error);
    if (!totals) {
        TraceLog(QStringLiteral("frmProjectDetail/LoadTotalCounts: ") + error, true);
        return;
    }
    showTotals(*totals);
}

void frmProjectDetail::showTotals(const editor::ListTotalsText& totals)
{
    ui.lblBounces->setText(totals.bounces);
    ui.lblUnsubscribes->setText(totals.unsubscribes);
}

void frmProjectDetail::applyMultipleListsMode()
{
    // Switching modes only shows or hides controls; both selections are kept, and shownFields
    // stores the single list's name together with the flag.
    const bool several = ui.cbUseMultipleLists->isChecked();
    ui.clbList->setVisible(!several);
    ui.clbMultipleLists->setVisible(several);
    ui.cmdAddMultipleList->setVisible(several);
    ui.cmdRemoveMultipleList->setVisible(several);
    RefreshListPreview();
}

void frmProjectDetail::addMultipleList()
{
    // The chooser runs modally and the campaign's lists are reloaded after it closes, whatever it
    // did.
    frmSelectList chooser(m_state, m_campaignId, this);
    chooser.exec();
    LoadMultipleLists();
}

void frmProjectDetail::removeMultipleList()
{
    const QListWidgetItem* item = ui.clbMultipleLists->currentItem();
    if (!item) {
        Prompt::message(this, QStringLiteral("You must select a list to remove"));
        return;
    }
    if (Prompt::question(this,
                         QStringLiteral("Warning"),
                         QStringLiteral("Are you sure you want to remove this list?")) != QMessageBox::Yes)
        return;
    QString error;
    // The removal is written at once by the item's multiple-list id, without waiting for Save.
    if (!editor::RemoveCampaignList(m_state.masterConnection, item->data(Qt::UserRole).toLongLong(), &error)) {
        ReportFailure(this, QStringLiteral("The list could not be removed from the campaign:"), error);
        return;
    }
    LoadMultipleLists();
    RefreshListPreview();
}

void frmProjectDetail::editList()
{
    const QString list = previewedList();
    if (list.isEmpty()) {
        Prompt::message(this, QStringLiteral("You must select a list to edit"));
        return;
    }
    // The hook is optional; when unset the command does nothing after the check.
    if (m_hooks.showListWindow)
        m_hooks.showListWindow(list, false);
}

void frmProjectDetail::newList()
{
    QString name;
    // Asks until a valid name is given or the prompt is cancelled or left empty. Each answer,
    // valid or not, becomes the default shown by the next prompt.
    while (true) {
        const std::optional<QString> answer = Prompt::input(
            this, QStringLiteral("Enter the new list name"), QStringLiteral("List Name"), m_lastNewListName);
        if (!answer || answer->isEmpty())
            return;
        m_lastNewListName = *answer;
        if (const std::optional<ListNameProblem> problem = CheckListName(*answer)) {
            Prompt::message(this, problem->text, QMessageBox::Ok, QMessageBox::Critical, problem->title);
            continue;
        }
        name = *answer;
        break;
    }
    // A list of that name already there is opened as it is; its failure is traced by CreateNewList.
    (void)data::CreateNewList(m_state.listConnection, name);
    // The list window is opened with true for a list just created by this command.
    if (m_hooks.showListWindow)
        m_hooks.showListWindow(name, true);
    {
        // The names are reloaded under a blocker so the refill itself runs no preview.
        const QSignalBlocker blocker(ui.clbList);
        ui.clbList->clear();
        ui.clbList->addItems(data::LoadListNames(m_state.listConnection));
        ui.clbList->setCurrentIndex(-1);
    }
    // Selecting the new name outside the blocker emits currentIndexChanged and refreshes the
    // preview; if the name is not found the index stays -1 and no signal fires, so the preview is
    // refreshed explicitly.
    ui.clbList->setCurrentIndex(ui.clbList->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (ui.clbList->currentIndex() < 0)
        RefreshListPreview();
}

void frmProjectDetail::newFilter()
{
    // A filter id of -1 asks frmFilter for a new filter; the filters are reloaded through the
    // accepted callback.
    frmFilter filter(m_state, m_campaignId, -1, this);
    filter.accepted = [this] { LoadFilters(); };
    filter.exec();
    RefreshListPreview();
}

void frmProjectDetail::editFilter()
{
    const QListWidgetItem* item = ui.lbFilters->currentItem();
    // The item must be selected as well as current, so the row left current after a reload does
    // not count.
    if (!item || !item->isSelected()) {
        Prompt::message(this, QStringLiteral("You must make select a filter to edit"));
        return;
    }
    frmFilter filter(m_state, m_campaignId, item->data(Qt::UserRole).toLongLong(), this);
    filter.accepted = [this] { LoadFilters(); };
    filter.exec();
    // The filters are reloaded after the dialog whether or not it was accepted.
    LoadFilters();
    RefreshListPreview();
}

void frmProjectDetail::removeFilter()
{
    const QListWidgetItem* item = ui.lbFilters->currentItem();
    if (!item || !item->isSelected()) {
        Prompt::message(this, QStringLiteral("You must make select a filter to delete"));
        return;
    }
    if (Prompt::question(this,
                         QStringLiteral("Delete Filter"),
                         QStringLiteral("Are you sure you want to delete this filter"),
                         QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No) != QMessageBox::Yes)
        return;
    QString error;
    // The filter is deleted from the database at once, by the id stored on its item.
    if (!editor::RemoveFilterRow(m_state.masterConnection, item->data(Qt::UserRole).toLongLong(), &error)) {
        ReportFailure(this, QStringLiteral("The filter could not be removed:"), error);
        return;
    }
    LoadFilters();
    RefreshListPreview();
}

// ---- save, cancel, window events ----

void frmProjectDetail::save()
{
    // During the pause after a successful save a second save or a cancel is ignored.
    if (m_saving)
        return;
    if (!m_loadError.isEmpty()) {
        Prompt::message(this,
                        QStringLiteral("The campaign could not be loaded, so it cannot be saved:\r\n\r\n") +
                            m_loadError,
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        return;
    }
    // The layout goes first, but a folder that cannot take it never stops the campaign's save.
    QString error;
    // The grid layout is written even when the campaign's save then fails.
    if (!ui.GridEX1->saveLayout(layoutWritePath(), &error))
        TraceLog(error, true);

    // m_wait is a member so the wait cursor can last until the timer closes the window.
    m_wait.set(true);
    const editor::CampaignFields f = shownFields();
    // On failure the cursor is reset and the window stays open and enabled, with its edits.
    if (!editor::SaveCampaign(m_state.masterConnection, m_campaignId, f, &error)) {
        m_wait.set(false);
        ReportFailure(this, QStringLiteral("The campaign could not be saved:"), error);
        return;
    }
    // The pause before closing, without freezing the program.
    m_saving = true;
    // Disabling stops edits during the pause, and it also keeps eventFilter from checking the rate
    // box as focus leaves it.
    setEnabled(false);
    // The timer's context is this window, so the lambda does not run once the window is gone.
    QTimer::singleShot(m_saveDelay, this, [this] {
        m_wait.set(false);
        close();
    });
}

editor::CampaignFields frmProjectDetail::shownFields() const
{
    const MessagePage::Controls& m = ui.message->ui;
    editor::CampaignFields f;
    // The list name follows the same rule as previewedList: no selection gives an empty name.
    f.listName = ui.clbList->currentIndex() >= 0 ? ui.clbList->currentText() : QString();
    f.fromAddress = m.txtFrom->text();
    f.fromName = m.txtFromName->text();
    f.replyToAddress = m.txtReplyTo->text();
    f.attachmentFileName = m.txtAttachment->text();
    f.completionStatusEmailAddress = ui.txtCompletionStatusEmailAddress->text();
    // For example, choosing item 2 and leaving its text stores item 2's id, while typing text of
    // your own with item 2 still current makes the texts differ and stores 0.
    const int chain = ui.clbChainToCampaignID->currentIndex();
    // Typed text that is no item stores 0.
    f.chainToCampaignId =
        chain >= 0 && ui.clbChainToCampaignID->itemText(chain) == ui.clbChainToCampaignID->currentText()
            ? ui.clbChainToCampaignID->itemData(chain).toLongLong()
            : 0;
    f.subject = m.txtSubject->text();
    f.plainTextOnly = m.optPlainText->isChecked();
    f.messagesPerHour = ui.txtMessagesPerHour->text();
    f.includeFriendlyName = m.cbIncludeFriendlyName->isChecked();
    f.useFilesForMessageBodies = m.cbUseFilesForMessageBodies->isChecked();
    f.htmlMessageFile = m.txtHTMLMessageFile->text();
    f.plainTextMessageFile = m.txtPlainTextMessageFile->text();
    f.useMultipleLists = ui.cbUseMultipleLists->isChecked();
    f.characterSet = ui.txtCharacterSet->text();
    return f;
}

bool frmProjectDetail::hasChanges() const
{
    // False until load has finished, so a failed or partial load never asks about changes.
    return m_loaded && shownFields() != m_loadedFields;
}

void frmProjectDetail::cancel()
{
    if (m_saving)
        return;
    // The question is asked only when the shown fields differ from the snapshot; with no changes
    // the window closes at once.
    if (hasChanges() &&
        Prompt::message(this,
                        QStringLiteral("You have changed this campaign. Do you want to throw away your changes?"),
                        QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::Question,
                        QStringLiteral("Cancel")) != QMessageBox::Yes)
        return;
    close();
}

void frmProjectDetail::checkRate()
{
    // RateAccepted decides what is valid; the message gives its range as 0 to 100000.
    if (editor::RateAccepted(ui.txtMessagesPerHour->text()))
        return;
    Prompt::message(this,
                    QStringLiteral("This entry must be between 0 and 100000."),
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Error"));
    // An invalid rate is replaced by 0 and focus goes back to the box.
    ui.txtMessagesPerHour->setText(QStringLiteral("0"));
    ui.txtMessagesPerHour->setFocus();
}

void frmProjectDetail::openSubjectPicker()
{
    // The subject box gets focus whether the picker is new or already open.
    ui.message->ui.txtSubject->setFocus();
    // An open picker is brought forward rather than a second one created.
    if (m_picker) {
        m_picker->raise();
        m_picker->activateWindow();
        return;
    }
    // The picker is owned by the main window when that hook is set, otherwise by this widget's
    // top-level window.
    QWidget* owner = m_hooks.mainWindow ? m_hooks.mainWindow : window();
    m_picker = new frmInsertMergeFields(m_state, QStringLiteral("SUBJECT"), owner);
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    // The picker is modeless and deletes itself on close, so editing can go on while it is open.
    m_picker->setModal(false);
    m_picker->show();
}

bool frmProjectDetail::event(QEvent* event)
{
    // A child window of the main window is activated through its frame (see showEvent).
    if (event->type() == QEvent::WindowActivate && isWindow() && m_loaded && !m_saving)
        activated();
    // The event is always passed on to QWidget.
    return QWidget::event(event);
}

void frmProjectDetail::showEvent(QShowEvent* event)
{
    // The frame's signal is connected only on the first show, so repeated shows add no further
    // connections.
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()); frame && !m_watchingFrame) {
        m_watchingFrame = true;
        connect(frame, &QMdiSubWindow::aboutToActivate, this, [this] {
            if (m_loaded && !m_saving)
                activated();
        });
    }
    QWidget::showEvent(event);
}

void frmProjectDetail::activated()
{
    RefreshListPreview();
    // The single-list box gets focus only when it is shown, not in multiple-list mode.
    if (ui.clbList->isVisible())
        ui.clbList->setFocus();
    UpdateHTMLPreview();
}

bool frmProjectDetail::eventFilter(QObject* watched, QEvent* event)
{
    // The rate is checked each time its box loses focus, but not while the window is disabled
    // after a save.
    if (watched == ui.txtMessagesPerHour && event->type() == QEvent::FocusOut && isEnabled())
        checkRate();
    return QWidget::eventFilter(watched, event);
}

void frmProjectDetail::closeEvent(QCloseEvent* event)
{
    // Closing the editor also closes its picker and notifies the closed hook; the close is always
    // accepted, and the change question is asked only by cancel.
    if (m_picker)
        m_picker->close();
    if (m_hooks.closed)
        m_hooks.closed();
    event->accept();
}

frmInsertMergeFields* frmProjectDetail::mergeFieldPicker() const
{
    return m_picker;
}
