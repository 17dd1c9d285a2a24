/*
 * Builds the template picker dialog: a sorted list of the .htm files in the program folder's
 * templates subfolder, with the configured default preselected, above a right-aligned row of
 * Select, Cancel and Close buttons. Cancel rejects and Close accepts, while Select gets no
 * connection here and Close starts hidden, so the opener decides which buttons show.
 */
#include "postvane/ui/frmTemplates.h"

#include "common/widgets/CustomButton.h"
#include "platform/db/Statement.h"
#include "postvane/AppState.h"
#include "postvane/ui/StandIn.h"

#include <QDir>
#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

frmTemplates::frmTemplates(AppState& state, QWidget* parent)
    : QDialog(parent)
    , cmdSelect(new CustomButton(QStringLiteral("&Select"), this, QSize(64, 28)))
    , cmdCancel(new CustomButton(QStringLiteral("&Cancel"), this, QSize(64, 28)))
    , cmdClose(new CustomButton(QStringLiteral("C&lose"), this, QSize(64, 28)))
    , templateList(new QListWidget(this))
    , m_state(state)
{
    setObjectName(QStringLiteral("frmTemplates"));
    setWindowTitle(QStringLiteral("Templates"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    cmdSelect->setObjectName(QStringLiteral("cmdSelect"));
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    templateList->setObjectName(QStringLiteral("lstTemplates"));
    // Sorting is on before the files are added, so the list stays alphabetical and the fallback
    // row 0 below is the first name in order.
    templateList->setSortingEnabled(true);
    cmdClose->hide();

    const QDir folder(m_state.programFolder() + QStringLiteral("/templates"));
    templateList->addItems(folder.entryList({QStringLiteral("*.htm")}, QDir::Files));
    const QString defaultTemplate =
        db::scalar(m_state.masterConnection, QStringLiteral("select DefaultTemplate from tblConfiguration")).toString();
    const QList<QListWidgetItem*> match = templateList->findItems(defaultTemplate, Qt::MatchFixedString);
    // MatchFixedString compares without case, so a stored default of Welcome.HTM selects
    // welcome.htm. An empty or unmatched default falls back to the first row, and an empty list
    // selects nothing.
    if (!defaultTemplate.isEmpty() && !match.isEmpty())
        templateList->setCurrentItem(match.first());
    else if (templateList->count() > 0)
        templateList->setCurrentRow(0);

    connect(cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    connect(cmdClose, &CustomButton::Click, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(templateList);
    addStandInNote(layout, this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSelect);
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdClose);
    layout->addLayout(buttons);
    resize(360, 320);
}
