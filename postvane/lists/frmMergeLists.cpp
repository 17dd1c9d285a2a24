#include "postvane/lists/frmMergeLists.h"

#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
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
    , Label19(new QLabel(QStringLiteral("Merge this list"), this))
    , cbDelete(new QCheckBox(QStringLiteral("Delete this table after merge"), this))
    , clbListName(new QComboBox(this))
    , Label1(new QLabel(QStringLiteral("Into this list"), this))
    , clbListNameInto(new QComboBox(this))
    , cmdMerge(new CustomButton(QStringLiteral("Merge"), this, QSize(72, 30)))
    , cmdCancel(new CustomButton(QStringLiteral("Cancel"), this, QSize(72, 30)))
    , m_state(state)
{
    setObjectName(QStringLiteral("frmMergeLists"));
    setWindowTitle(QStringLiteral("Merge Lists"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    lists::paintWindowGrey(this, parent);
    lists::nameControls({
        {Label19, "Label19"},
        {cbDelete, "cbDelete"},
        {clbListName, "clbListName"},
        {Label1, "Label1"},
        {clbListNameInto, "clbListNameInto"},
        {cmdMerge, "cmdMerge"},
        {cmdCancel, "cmdCancel"},
    });
    QFont bold = Label19->font();
    bold.setBold(true);
    Label19->setFont(bold);
    Label1->setFont(bold);
    cmdCancel->setToolTip(QStringLiteral("Closes import list screen"));

    // Design geometry in pixels (15 twips each): 6555 x 3015 twips.
    Label19->setGeometry(12, 10, 200, 18);
    cbDelete->setGeometry(220, 10, 210, 18);
    clbListName->setGeometry(12, 30, 412, 24);
    Label1->setGeometry(12, 66, 200, 18);
    clbListNameInto->setGeometry(12, 86, 412, 24);
    cmdCancel->move(270, 130);
    cmdMerge->move(352, 130);
    setFixedSize(437, 172);

    connect(cmdMerge, &CustomButton::Click, this, &frmMergeLists::merge);
    connect(cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, cmdMerge, cmdCancel);
    loadLists();
}

void frmMergeLists::loadLists()
{
    clbListName->clear();
    clbListNameInto->clear();
    const QStringList names = data::LoadListNames(m_state.listConnection);
    clbListName->addItems(names);
    clbListNameInto->addItems(names);
    clbListName->setCurrentIndex(-1);
    clbListNameInto->setCurrentIndex(-1);
}

void frmMergeLists::merge()
{
    const QString source = clbListName->currentIndex() >= 0 ? clbListName->currentText() : QString();
    const QString target = clbListNameInto->currentIndex() >= 0 ? clbListNameInto->currentText() : QString();
    if (source.isEmpty()) {
        Prompt::message(this, QStringLiteral("You must select a source list"), QMessageBox::Ok, QMessageBox::Critical);
        clbListName->setFocus();
        return;
    }
    if (target.isEmpty()) {
        Prompt::message(
            this, QStringLiteral("You must select a list to merge to"), QMessageBox::Ok, QMessageBox::Critical);
        clbListNameInto->setFocus();
        return;
    }
    if (source == target) {
        Prompt::message(this, QStringLiteral("The list names are the same"), QMessageBox::Ok, QMessageBox::Critical);
        clbListName->setFocus();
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
    feedback.message = [show = data::promptMessages(this),
                        &wait](const QString& title, const QString& text, data::MessageIcon icon) {
        wait.set(false);
        show(title, text, icon);
        wait.set(true);
    };
    feedback.busy = [&wait](bool busy) { wait.set(busy); };
    lists::MergeResult result;
    {
        lists::ProgressWindow progress(this);
        const lists::Progress report =
            progress.start(QStringLiteral("Merging \"%1\" into \"%2\"...").arg(source, target));
        result = lists::mergeLists(m_state.listConnection,
                                   m_state.masterConnection,
                                   m_state.dataPath(),
                                   source,
                                   target,
                                   cbDelete->isChecked(),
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
        if (!result.ok)
            return;
    }
    accept();
}
