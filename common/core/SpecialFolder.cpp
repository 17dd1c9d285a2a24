/*
 * Maps the few shell folder numbers in use onto Qt's writable standard locations. Any other number
 * gives empty text, as does a location Qt cannot determine.
 */
#include "common/core/SpecialFolder.h"

#include <QStandardPaths>

QString GetSpecialFolder(int csidl)
{
    switch (csidl) {
    case CSIDL_DESKTOP:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case CSIDL_PERSONAL:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case CSIDL_APPDATA:
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    case CSIDL_COMMON_APPDATA:
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    default:
        return {};
    }
}
