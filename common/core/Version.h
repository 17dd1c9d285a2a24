#pragma once

#include <QString>

// The one version of all three programs: shown in the caption, carried by every trace line and
// stored as the database version by the upgrade.
namespace version {
inline constexpr int major = PV_VERSION_MAJOR;
inline constexpr int minor = PV_VERSION_MINOR;
inline constexpr int revision = PV_VERSION_REVISION;

// "5.2.207"
inline QString text()
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(revision);
}
} // namespace version
