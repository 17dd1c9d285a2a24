/*
 * Builds a small modal chooser filled with the list names read from the list connection. On Add,
 * it records the chosen list against the campaign through editor::AddCampaignList on the master
 * connection. Only an Added outcome closes the dialog. A list already in the campaign, or a failed
 * write, shows a message and leaves the dialog open so another list can be picked. Cancel rejects
 * without writing anything.
 */
#include "postvane/editor/frmSelectList.h"

#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "postvane/AppState.h"
#include "postvane/data/ListServices.h"
#include "postvane/editor/RecipientLists.h"
#include "postvane/editor/ReportFailure.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

frmSelectList::frmSelectList(AppState& state, qint64 campaignId, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_campaignId(campaignId)
{
    setObjectName(QStringLiteral("frmSelectList"));
    setWindowTitle(QStringLiteral("Select List"));
    ui.clbList = new QComboBox(this);
    ui.clbList->setObjectName(QStringLiteral("clbList"));
    ui.clbList->setMinimumWidth(240);
    ui.clbList->addItems(data::LoadListNames(state.listConnection));
    // Index -1 leaves the box blank, so nothing is preselected and Add with no pick is refused
    // instead of adding the first name.
    ui.clbList->setCurrentIndex(-1);
    ui.cmdAdd = new CustomButton(QStringLiteral("Add List"), this, QSize(80, 28));
    ui.cmdAdd->setObjectName(QStringLiteral("cmdAdd"));
    ui.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(80, 28));
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* buttons = ButtonRow({ui.cmdAdd, ui.cmdCancel});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select list:"), this));
    layout->addWidget(ui.clbList);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    fixWindowBorder(this);

    connect(ui.cmdAdd, &CustomButton::Click, this, &frmSelectList::addChosenList);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    // As the templates window's own comment on this call shows, Return presses Add and Esc presses
    // Cancel.
    setDialogKeys(this, ui.cmdAdd, ui.cmdCancel);
}

void frmSelectList::addChosenList()
{
    // The index stays -1 until the user picks a name, because the constructor cleared it.
    if (ui.clbList->currentIndex() < 0) {
        Prompt::message(this, QStringLiteral("You must make select a list"), QMessageBox::Ok, QMessageBox::Critical);
        return;
    }
    QString error;
    // Only Added accepts; the other two outcomes return with the dialog still open for another
    // choice.
    switch (editor::AddCampaignList(m_state.masterConnection, m_campaignId, ui.clbList->currentText(), &error)) {
    case editor::AddListOutcome::Added:
        accept();
        return;
    case editor::AddListOutcome::AlreadyThere:
        Prompt::message(
            this, QStringLiteral("That list is already in this Campaign"), QMessageBox::Ok, QMessageBox::Critical);
        return;
    case editor::AddListOutcome::Failed:
        ReportFailure(this, QStringLiteral("The list could not be added to the campaign:"), error);
        return;
    }
}
