#include "postvane/ui/frmConfiguration.h"

#include "postvane/ui/StandIn.h"

#include <QVBoxLayout>

frmConfiguration::frmConfiguration(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("frmConfiguration"));
    setWindowTitle(QStringLiteral("Configuration"));
    auto* layout = new QVBoxLayout(this);
    addStandInNote(layout, this);
    // The stretch pushes the note to the top.
    layout->addStretch();
}
