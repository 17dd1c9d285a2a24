#pragma once

#include "common/widgets/CustomButton.h"

#include <QFontMetrics>

#include <algorithm>

// A picture button of the editor's windows, its face drawn wide enough for its caption.
inline CustomButton*
pictureButton(QWidget* parent, const char* name, const QString& face, const QString& tip = {}, int minWidth = 72)
{
    const int width = std::max(minWidth, QFontMetrics(parent->font()).horizontalAdvance(face) + 28);
    auto* button = new CustomButton(face, parent, QSize(width, 26));
    button->setObjectName(QLatin1String(name));
    if (!tip.isEmpty())
        button->setToolTip(tip);
    return button;
}
