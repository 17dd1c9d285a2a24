/*
 * Sets up the reports window with a caption naming the campaign and a vertical layout holding a
 * note pushed up by a stretch.
 */
#include "postvane/ui/frmReports.h"

#include "postvane/ui/StandIn.h"

#include <QVBoxLayout>

frmReports::frmReports(AppState& state, const QString& campaignName, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("frmReports"));
    setWindowTitle(QStringLiteral("Reports - ") + campaignName);
    auto* layout = new QVBoxLayout(this);
    addStandInNote(layout, this);
    layout->addStretch();
}
