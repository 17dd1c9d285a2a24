/*
 * A modal chooser for a campaign that uses several lists. The combo box is filled with list names
 * from the list connection, with no entry preselected. Select accepts only when an entry is
 * chosen, and stores its text before closing. Cancel, the close box and any other rejection go
 * through reject(), which clears the name, so an empty listName() after exec() means nothing was
 * chosen.
 */
#include "postvane/reports/frmReportSelectList.h"

#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/AppState.h"
#include "postvane/data/ListServices.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

frmReportSelectList::frmReportSelectList(AppState& state, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmReportSelectList"));
    setWindowTitle(QStringLiteral("Select List"));
    ui.clbList = new QComboBox(this);
    ui.clbList->setObjectName(QStringLiteral("clbList"));
    ui.cmdSelect = new CustomButton(QStringLiteral("&Select"), this, QSize(72, 30));
    ui.cmdSelect->setObjectName(QStringLiteral("cmdSelect"));
    ui.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(72, 30));
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    for (CustomButton* button : {ui.cmdSelect, ui.cmdCancel})
        button->setBackColor(QColor(CustomButton::defaultBackground));

    auto* text = new QLabel(
        QStringLiteral("This Campaign uses multiple lists.  Choose the specific list you want a report on below:"),
        this);
    text->setWordWrap(true);
    auto* choice = new QHBoxLayout;
    choice->addWidget(new QLabel(QStringLiteral("Select list:"), this));
    choice->addWidget(ui.clbList, 1);
    // Cancel is placed before Select in the row, which is why the tab order below is set
    // explicitly.
    auto* buttons = ButtonRow({ui.cmdCancel, ui.cmdSelect});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(choice);
    layout->addStretch();
    layout->addLayout(buttons);
    fixWindowBorder(this, QSize(420, 170));
    placement::CentreOnOwnerWhenShown(this);

    connect(ui.cmdSelect, &CustomButton::Click, this, &frmReportSelectList::selectList);
    connect(ui.cmdCancel, &CustomButton::Click, this, &frmReportSelectList::reject);
    setDialogKeys(this, ui.cmdSelect, ui.cmdCancel);
    // Tab follows the screen: Cancel stands left of Select.
    setTabOrder(ui.cmdCancel, ui.cmdSelect);

    ui.clbList->addItems(data::LoadListNames(state.listConnection));
    // An index of -1 makes the user pick a list on purpose; selectList() refuses to continue while
    // the index stays below 0.
    ui.clbList->setCurrentIndex(-1);
}

void frmReportSelectList::selectList()
{
    if (ui.clbList->currentIndex() < 0) {
        Prompt::message(this, QStringLiteral("You must make select a list"), QMessageBox::Ok, QMessageBox::Critical);
        return;
    }
    // The name is stored before accept() so that listName() is ready once exec() returns.
    m_listName = ui.clbList->currentText();
    accept();
}

void frmReportSelectList::reject()
{
    // Cancel and the close box both leave no list chosen.
    m_listName.clear();
    // The name is cleared before rejecting, so a value left by an earlier Select cannot survive a
    // later cancel.
    QDialog::reject();
}
