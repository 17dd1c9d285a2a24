#include "postvane/ui/frmListDetail.h"

#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "postvane/AppState.h"
#include "postvane/ui/StandIn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

frmListDetail::frmListDetail(AppState& state, QWidget* parent)
    : QWidget(parent)
    , GridEX1(new Grid(this))
    , lblListName(new QLabel(this))
    , cmdPurgeRecords(new CustomButton(QStringLiteral("&Purge"), this, QSize(72, 28)))
    , cmdDeDupe(new CustomButton(QStringLiteral("&De-Dupe"), this, QSize(72, 28)))
    , cmdImport(new CustomButton(QStringLiteral("&Import"), this, QSize(72, 28)))
    , m_state(state)
    , m_listName(state.currentListName)
{
    setObjectName(QStringLiteral("frmListDetail"));
    setWindowTitle(QStringLiteral("List - ") + m_listName);
    GridEX1->setObjectName(QStringLiteral("GridEX1"));
    lblListName->setObjectName(QStringLiteral("lblListName"));
    lblListName->setText(m_listName == QLatin1String("Global Bounces") ? QStringLiteral("Global Suppression List")
                                                                       : m_listName);
    cmdPurgeRecords->setObjectName(QStringLiteral("cmdPurgeRecords"));
    cmdDeDupe->setObjectName(QStringLiteral("cmdDeDupe"));
    cmdImport->setObjectName(QStringLiteral("cmdImport"));
    cmdImport->hide();

    // The filter is a condition the program built (or the user typed in the filter window); it is
    // run only as a single read-only statement.
    QString sql = QStringLiteral("select * from ") + db::quoteIdent(m_listName);
    const QString filter = state.currentListFilter.trimmed();
    if (!filter.isEmpty())
        sql += QStringLiteral(" where (") + filter + QLatin1Char(')');
    QString error;
    if (GridEX1->setDatabase(state.listConnection.path(), &error)) {
        GridEX1->setRecordSource(sql);
        if (!db::isReadOnlyQuery(state.listConnection, sql, &error) || !GridEX1->rebind(&error))
            TraceLog(error, true);
    } else {
        TraceLog(error, true);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblListName);
    layout->addWidget(GridEX1);
    addStandInNote(layout, this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdPurgeRecords);
    buttons->addWidget(cmdDeDupe);
    buttons->addWidget(cmdImport);
    buttons->addStretch();
    layout->addLayout(buttons);
}
