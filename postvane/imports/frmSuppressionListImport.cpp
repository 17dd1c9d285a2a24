/*
 * A dialog that imports the email column of a delimited file into the global bounces table. It has
 * a file-choosing step and one field combo. importFile returns early while a session is running,
 * then checks the file box and the chosen email field. It then maps that field to the EmailAddress
 * column, asks for de-duplication and hands the request to the base window's session.
 */
#include "postvane/imports/frmSuppressionListImport.h"

#include "common/core/Schema.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/FixedBorder.h"
#include "postvane/imports/ListImport.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace imports;

frmSuppressionListImport::frmSuppressionListImport(AppState& state, QWidget* parent)
    : ImportWindow(state, parent, Qt::Dialog)
{
    makeFileControls(ui);
    ui.Shape1 = new QLabel(this);
    ui.Label1 = new QLabel(QStringLiteral("Step #1 - Browse to File"), this);
    ui.Label3 = new QLabel(QStringLiteral("Step #2 - Select the email address field"), this);
    ui.Label2 = new QLabel(QStringLiteral("Email Address"), this);
    ui.clbEmailAddress = addFieldCombo("clbEmailAddress");
    setObjectName(QStringLiteral("frmSuppressionListImport"));
    setWindowTitle(QStringLiteral("Suppression List Import"));
    setWindowModality(Qt::ApplicationModal);

    for (QLabel* label : {ui.Label1, ui.Label3}) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    ui.Label1->setObjectName(QStringLiteral("Label1"));
    ui.Label3->setObjectName(QStringLiteral("Label3"));
    ui.Label2->setObjectName(QStringLiteral("Label2"));

    auto* layout = new QVBoxLayout(this);
    addFileStep(layout, ui.Shape1, ui.Label1);
    layout->addWidget(ui.Label3);
    auto* field = new QHBoxLayout;
    field->addWidget(ui.Label2);
    field->addWidget(ui.clbEmailAddress, 1);
    layout->addLayout(field);
    auto* buttons = ButtonRow({ui.cmdCancel, ui.cmdImport});
    layout->addLayout(buttons);
    // The email combo starts empty and disabled.
    ClearFieldMatching();
    EnableFieldMatching(false);
    finishControls();
    fixWindowBorder(this, sizeHint().expandedTo(QSize(460, 0)));
}

void frmSuppressionListImport::importFile()
{
    // While an import is running, a second click does nothing, so two sessions never overlap.
    if (session() && session()->isActive())
        return;
    // The target is set before the checks, so f_sTargetList names the bounces table even when a
    // check fails below.
    f_sTargetList = QString::fromLatin1(schema::globalBouncesTable);
    if (!checkFileBox())
        return;
    // A chosen index below 1 is treated as no field mapped.
    if (chosenField(ui.clbEmailAddress) < 1) {
        fail(QStringLiteral("You must at map the email address field"), ui.clbEmailAddress);
        return;
    }
    ImportSession::Request request;
    request.job.table = f_sTargetList;
    // Only the EmailAddress slot of the field map is set. Every other column keeps the request's
    // default value.
    request.job.fields[size_t(importColumnIndex(QStringLiteral("EmailAddress")))] = chosenField(ui.clbEmailAddress);
    request.dedupe = true;
    startSession(std::move(request));
}
