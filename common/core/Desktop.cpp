/*
 * Selects Qt's offscreen platform when no display is set and no platform was chosen, leaving an
 * explicit choice alone.
 */
#include "common/core/Desktop.h"

#include <QByteArray>
#include <QtGlobal>

void UseOffscreenWithoutDesktop()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
