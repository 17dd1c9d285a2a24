#include "postvane/config/CustomLabels.h"

#include "common/core/Misc.h"
#include "platform/db/Statement.h"

namespace config {

std::optional<CustomLabels> readCustomLabels(db::Connection& master, QString* error)
{
    db::Statement row(master,
                      QStringLiteral("SELECT Text1Label, Text2Label, Text3Label, Numeric1Label, Numeric2Label, "
                                     "Numeric3Label FROM tblConfiguration LIMIT 1"));
    if (!row.next()) {
        if (error)
            *error = row.hasError() ? row.error() : QStringLiteral("tblConfiguration holds no row");
        return std::nullopt;
    }
    return CustomLabels{NullToEmpty(row.value(0)),
                        NullToEmpty(row.value(1)),
                        NullToEmpty(row.value(2)),
                        NullToEmpty(row.value(3)),
                        NullToEmpty(row.value(4)),
                        NullToEmpty(row.value(5))};
}

} // namespace config
