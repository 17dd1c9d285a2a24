/*
 * Turns passwords to and from their stored form through protect. A stored value that does not
 * unprotect is kept as plain text, unless it has the protected form.
 */
#include "common/core/StoredPassword.h"

#include "platform/protect/Protect.h"

std::optional<QString> PasswordToStore(const QString& clear, QString* error)
{
    return protect::protect(clear, error);
}

StoredPasswordRead ReadStoredPassword(const QVariant& stored)
{
    if (stored.isNull() || !stored.isValid())
        return {};
    const QString text = stored.toString();
    if (std::optional<QString> clear = protect::tryUnprotect(text))
        return {*clear, false};
    // Protected but unreadable here: the password comes back empty with the flag set, rather than
    // returning the protected text.
    if (protect::isProtectedForm(text))
        return {QString(), true};
    return {text, false};
}

QString PasswordFromStored(const QVariant& stored)
{
    return ReadStoredPassword(stored).password;
}
