#include "postvane/imports/frmSuppressionListImport.h"

#include "common/core/Schema.h"
#include "common/widgets/CustomButton.h"
#include "postvane/imports/ListImport.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace imports;

frmSuppressionListImport::frmSuppressionListImport(AppState& state, QWidget* parent)
    : ImportWindow(state, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , Shape1(new QLabel(this))
    , Label1(new QLabel(QStringLiteral("Step #1 - Browse to File"), this))
    , Label3(new QLabel(QStringLiteral("Step #2 - Select the email address field"), this))
    , Label2(new QLabel(QStringLiteral("Email Address"), this))
    , clbEmailAddress(addFieldCombo("clbEmailAddress"))
{
    setObjectName(QStringLiteral("frmSuppressionListImport"));
    setWindowTitle(QStringLiteral("Suppression List Import"));
    setWindowModality(Qt::ApplicationModal);

    for (QLabel* label : {Label1, Label3}) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    Label1->setObjectName(QStringLiteral("Label1"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Label2->setObjectName(QStringLiteral("Label2"));

    auto* layout = new QVBoxLayout(this);
    addFileStep(layout, Shape1, Label1);
    layout->addWidget(Label3);
    auto* field = new QHBoxLayout;
    field->addWidget(Label2);
    field->addWidget(clbEmailAddress, 1);
    layout->addLayout(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdImport);
    layout->addLayout(buttons);
    ClearFieldMatching();
    EnableFieldMatching(false);
    finishControls();
    setFixedSize(sizeHint().expandedTo(QSize(460, 0)));
}

void frmSuppressionListImport::importFile()
{
    if (session() && session()->isActive())
        return;
    f_sTargetList = QString::fromLatin1(schema::globalBouncesTable);
    if (!checkFileBox())
        return;
    if (chosenField(clbEmailAddress) < 1) {
        fail(QStringLiteral("You must at map the email address field"), clbEmailAddress);
        return;
    }
    ImportSession::Request request;
    request.job.table = f_sTargetList;
    request.job.fields[size_t(importColumnIndex(QStringLiteral("EmailAddress")))] = chosenField(clbEmailAddress);
    request.dedupe = true;
    startSession(std::move(request));
}
