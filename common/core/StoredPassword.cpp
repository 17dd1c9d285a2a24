#include "common/core/StoredPassword.h"

#include "platform/protect/Protect.h"

std::optional<QString> PasswordToStore(const QString& clear, QString* error)
{
    return protect::protect(clear, error);
}

QString PasswordFromStored(const QVariant& stored)
{
    if (stored.isNull() || !stored.isValid())
        return QString();
    return protect::unprotect(stored.toString());
}
