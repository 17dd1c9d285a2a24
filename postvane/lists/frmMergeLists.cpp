/*
 * Builds the modal Merge Lists dialog and runs a merge from it. Both combos are filled with the
 * same list names and start with nothing selected. merge checks the choices, asks for
 * confirmation, then hands source, target and the delete check box to lists::mergeLists with both
 * connections and the data path. Prompts raised during the merge go through a Feedback that turns
 * the wait cursor off while they are up. The dialog is accepted when the merge went through, even
 * if only the drop of the source failed.
 */
#include "postvane/lists/frmMergeLists.h"

#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WaitCursor.h"
#include "postvane/AppState.h"
#include "postvane/data/FeedbackPrompt.h"
#include "postvane/data/ListServices.h"
#include "postvane/lists/MergeLists.h"
#include "postvane/lists/ProgressWindow.h"
#include "postvane/lists/WindowLook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

frmMergeLists::frmMergeLists(AppState& state, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
{
    ui.Label19 = new QLabel(QStringLiteral("Merge this list"), this);
    ui.cbDelete = new QCheckBox(QStringLiteral("Delete this table after merge"), this);
    ui.clbListName = new QComboBox(this);
    ui.Label1 = new QLabel(QStringLiteral("Into this list"), this);
    ui.clbListNameInto = new QComboBox(this);
    ui.cmdMerge = new CustomButton(QStringLiteral("Merge"), this, QSize(72, 30));
    ui.cmdCancel = new CustomButton(QStringLiteral("Cancel"), this, QSize(72, 30));
    setObjectName(QStringLiteral("frmMergeLists"));
    setWindowTitle(QStringLiteral("Merge Lists"));
    setModal(true);
    lists::paintWindowGrey(this, parent);
    lists::nameControls({
        {ui.Label19, "Label19"},
        {ui.cbDelete, "cbDelete"},
        {ui.clbListName, "clbListName"},
        {ui.Label1, "Label1"},
        {ui.clbListNameInto, "clbListNameInto"},
        {ui.cmdMerge, "cmdMerge"},
        {ui.cmdCancel, "cmdCancel"},
    });
    QFont bold = ui.Label19->font();
    bold.setBold(true);
    ui.Label19->setFont(bold);
    ui.Label1->setFont(bold);
    ui.cmdCancel->setToolTip(QStringLiteral("Closes import list screen"));

    // Design geometry in pixels (15 twips each): 6555 x 3015 twips.
    ui.Label19->setGeometry(12, 10, 200, 18);
    ui.cbDelete->setGeometry(220, 10, 210, 18);
    ui.clbListName->setGeometry(12, 30, 412, 24);
    ui.Label1->setGeometry(12, 66, 200, 18);
    ui.clbListNameInto->setGeometry(12, 86, 412, 24);
    ui.cmdCancel->move(270, 130);
    ui.cmdMerge->move(352, 130);
    fixWindowBorder(this, QSize(437, 172));

    connect(ui.cmdMerge, &CustomButton::Click, this, &frmMergeLists::merge);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdMerge, ui.cmdCancel);
    // Filled here, so the names are read each time the dialog is built.
    loadLists();
}

void frmMergeLists::loadLists()
{
    ui.clbListName->clear();
    ui.clbListNameInto->clear();
    const QStringList names = data::LoadListNames(m_state.listConnection);
    ui.clbListName->addItems(names);
    ui.clbListNameInto->addItems(names);
    // Index -1 leaves both boxes empty, so merge refuses to run until the user picks each list.
    ui.clbListName->setCurrentIndex(-1);
    ui.clbListNameInto->setCurrentIndex(-1);
}

void frmMergeLists::merge()
{
    // An unselected combo gives an empty name, which the checks below turn into a message rather
    // than a merge.
    const QString source = ui.clbListName->currentIndex() >= 0 ? ui.clbListName->currentText() : QString();
    const QString target = ui.clbListNameInto->currentIndex() >= 0 ? ui.clbListNameInto->currentText() : QString();
    if (source.isEmpty()) {
        Prompt::message(this, QStringLiteral("You must select a source list"), QMessageBox::Ok, QMessageBox::Critical);
        ui.clbListName->setFocus();
        return;
    }
    if (target.isEmpty()) {
        Prompt::message(
            this, QStringLiteral("You must select a list to merge to"), QMessageBox::Ok, QMessageBox::Critical);
        ui.clbListNameInto->setFocus();
        return;
    }
    // Merging a list into itself is refused before any question is asked, and the focus goes back
    // to the source box.
    if (source == target) {
        Prompt::message(this, QStringLiteral("The list names are the same"), QMessageBox::Ok, QMessageBox::Critical);
        ui.clbListName->setFocus();
        return;
    }
    if (Prompt::message(this,
                        QStringLiteral("Are you sure you want to merge these two lists?"),
                        QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::NoIcon,
                        QStringLiteral("Confirm")) != QMessageBox::Yes)
        return;

    WaitCursor wait;
    wait.set(true);
    data::Feedback feedback;
    // mergeLists may prompt in mid-run; the cursor is turned off while the message is up and back
    // on after, so no busy cursor sits over a question.
    feedback.message = [show = data::promptMessages(this),
                        &wait](const QString& title, const QString& text, data::MessageIcon icon) {
        wait.set(false);
        show(title, text, icon);
        wait.set(true);
    };
    // busy lets mergeLists switch the cursor itself; both lambdas hold wait by reference, and wait
    // lives until merge returns.
    feedback.busy = [&wait](bool busy) { wait.set(busy); };
    lists::MergeResult result;
    {
        // The progress window is closed at the end of this block, before any result is shown.
        lists::ProgressWindow progress(this);
        const lists::Progress report =
            progress.start(QStringLiteral("Merging \"%1\" into \"%2\"...").arg(source, target));
        result = lists::mergeLists(m_state.listConnection,
                                   m_state.masterConnection,
                                   m_state.dataPath(),
                                   source,
                                   target,
                                   ui.cbDelete->isChecked(),
                                   feedback,
                                   report);
    }
    wait.set(false);
    if (!result.error.isEmpty()) {
        TraceLog(result.error, true);
        // A merge that stopped copied nothing; after the copy only the drop can have failed.
        Prompt::message(
            this,
            result.ok
                ? QStringLiteral("The lists were merged, but \"%1\" could not be deleted: %2").arg(source, result.error)
                : QStringLiteral("Error: ") + result.error);
        // Only a failed merge keeps the dialog open; a merge whose drop failed still closes with
        // accept.
        if (!result.ok)
            return;
    }
    accept();
}
