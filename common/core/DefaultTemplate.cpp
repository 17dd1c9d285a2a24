#include "common/core/DefaultTemplate.h"

#include "common/core/Misc.h"
#include "platform/db/Statement.h"

std::optional<QString> GetDefaultTemplate(db::Connection& master, QString* error)
{
    db::Statement query(master, QStringLiteral("select DefaultTemplate from tblConfiguration"));
    if (!query.next()) {
        if (error)
            *error = query.hasError() ? query.error() : QStringLiteral("tblConfiguration has no row");
        return std::nullopt;
    }
    return NullTo(query.value(0), QString());
}
