#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The columns that hold a password the system hands to a server. They hold the protected form
// (platform/protect); the windows store through PasswordToStore and every reader turns the value
// back with PasswordFromStored. The declared width bounds the password as typed: cut the clear
// text, never the stored form.
struct StoredPasswordColumn
{
    const char* table;
    const char* column;
};
inline constexpr StoredPasswordColumn storedPasswordColumns[] = {
    {"tblConfiguration", "SMTPPassword"},
    {"tblConfiguration", "ReturnPathPOPPassword"},
    {"tblListManagement", "ListbriarPassword"},
};

// The value to store for a password; nullopt (and why) when it cannot be protected, in which case
// nothing must be stored: the clear text never goes to the database.
std::optional<QString> PasswordToStore(const QString& clear, QString* error = nullptr);

// A stored password read back. A value not in the protected form, as files of earlier versions
// hold it, is the password itself; Null is empty text. A protected value that does not open here
// (key lost or replaced) is no password at all: `unreadable` says it must be entered again, and it
// is never handed to a server.
struct StoredPasswordRead
{
    QString password;
    bool unreadable = false;
};
StoredPasswordRead ReadStoredPassword(const QVariant& stored);

// The password of a stored value, as ReadStoredPassword reads it.
QString PasswordFromStored(const QVariant& stored);
