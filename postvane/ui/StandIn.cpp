/*
 * Appends a grey note label, owned by the given parent widget, to the end of the given layout.
 */
#include "postvane/ui/StandIn.h"

#include <QLabel>
#include <QLayout>

void addStandInNote(QLayout* layout, QWidget* parent)
{
    auto* note = new QLabel(QStringLiteral("This window is not finished yet."), parent);
    note->setObjectName(QStringLiteral("standInNote"));
    note->setStyleSheet(QStringLiteral("color:#666;"));
    layout->addWidget(note);
}
