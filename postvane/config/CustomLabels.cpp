/*
 * Reads the six custom column captions from the first row of tblConfiguration and refuses the
 * whole read when any of their columns is missing.
 */
#include "postvane/config/CustomLabels.h"

#include "common/core/Configuration.h"
#include "common/core/SettingKeys.h"

namespace config {

std::optional<CustomLabels> readCustomLabels(db::Connection& master, QString* error)
{
    const std::optional<core::Configuration> row = core::Configuration::read(master, error);
    if (!row)
        return std::nullopt;
    // The order is text1 to text3, then numeric1 to numeric3, matching the member order the
    // CustomLabels result is built in.
    static constexpr QLatin1String columns[] = {core::column::text1Label,
                                                core::column::text2Label,
                                                core::column::text3Label,
                                                core::column::numeric1Label,
                                                core::column::numeric2Label,
                                                core::column::numeric3Label};
    QStringList labels;
    for (const QLatin1String column : columns) {
        const QString name = column;
        // The first missing column is named in the error, and the labels read so far are dropped.
        if (!row->has(name)) {
            if (error)
                *error = QStringLiteral("tblConfiguration has no column %1").arg(name);
            return std::nullopt;
        }
        labels << row->text(name);
    }
    return CustomLabels{labels[0], labels[1], labels[2], labels[3], labels[4], labels[5]};
}

} // namespace config
