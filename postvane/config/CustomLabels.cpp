#include "postvane/config/CustomLabels.h"

#include "common/core/Configuration.h"

namespace config {

std::optional<CustomLabels> readCustomLabels(db::Connection& master, QString* error)
{
    const std::optional<core::Configuration> row = core::Configuration::read(master, error);
    if (!row)
        return std::nullopt;
    static const char* const columns[] = {
        "Text1Label", "Text2Label", "Text3Label", "Numeric1Label", "Numeric2Label", "Numeric3Label"};
    QStringList labels;
    for (const char* column : columns) {
        const QString name = QString::fromLatin1(column);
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
