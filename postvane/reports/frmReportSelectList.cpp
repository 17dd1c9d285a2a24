#include "postvane/reports/frmReportSelectList.h"

#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Prompt.h"
#include "postvane/AppState.h"
#include "postvane/data/ListServices.h"
#include "postvane/reports/frmReports.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

frmReportSelectList::frmReportSelectList(AppState& state, frmReports* reports, QWidget* parent)
    : QDialog(parent)
    , m_reports(reports)
{
    setObjectName(QStringLiteral("frmReportSelectList"));
    setWindowTitle(QStringLiteral("Select List"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    clbList = new QComboBox(this);
    clbList->setObjectName(QStringLiteral("clbList"));
    cmdSelect = new CustomButton(QStringLiteral("&Select"), this, QSize(72, 30));
    cmdSelect->setObjectName(QStringLiteral("cmdSelect"));
    cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(72, 30));
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    for (CustomButton* button : {cmdSelect, cmdCancel})
        button->setBackColor(QColor(CustomButton::defaultBackground));

    auto* text = new QLabel(
        QStringLiteral("This Campaign uses multiple lists.  Choose the specific list you want a report on below:"),
        this);
    text->setWordWrap(true);
    auto* choice = new QHBoxLayout;
    choice->addWidget(new QLabel(QStringLiteral("Select list:"), this));
    choice->addWidget(clbList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdSelect);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(choice);
    layout->addStretch();
    layout->addLayout(buttons);
    setFixedSize(420, 170);

    connect(cmdSelect, &CustomButton::Click, this, &frmReportSelectList::selectList);
    connect(cmdCancel, &CustomButton::Click, this, &frmReportSelectList::reject);
    setDialogKeys(this, cmdSelect, cmdCancel);

    clbList->addItems(data::LoadListNames(state.listConnection));
    clbList->setCurrentIndex(-1);
}

void frmReportSelectList::selectList()
{
    if (clbList->currentIndex() < 0) {
        Prompt::message(this, QStringLiteral("You must make select a list"), QMessageBox::Ok, QMessageBox::Critical);
        return;
    }
    if (m_reports)
        m_reports->f_sListName = clbList->currentText();
    accept();
}

void frmReportSelectList::reject()
{
    // Cancel and the close box both leave no list chosen.
    if (m_reports)
        m_reports->f_sListName.clear();
    QDialog::reject();
}
