#pragma once

#include <QString>

#include <optional>

// Stored passwords: sealed with a per-user random key (libsodium secretbox). The key file is made
// on first use beside the user's settings, readable by the user only.
namespace protect {

// <config folder>/Postvane/protect.key
QString keyFilePath();

// "PV1:" + Base64(nonce + sealed text); empty text stays empty. nullopt when the key file cannot
// be read or made (error says why).
std::optional<QString> protect(const QString& clear, QString* error = nullptr);

// True when the value has the protected form (it may still not open with this user's key).
bool isProtectedForm(const QString& stored);

// The clear text of a stored value; nullopt when it is not a value that we sealed or it does not
// open with our key (error says why).
std::optional<QString> tryUnprotect(const QString& stored, QString* error = nullptr);

// The clear text of a stored value; a value that does not unprotect is taken as the clear-text
// password itself and returned unchanged.
QString unprotect(const QString& stored);

// For a program about to hold a password in clear in its memory, before it does: no core
// file is written of it, and other processes of the user cannot read its memory.
void keepMemoryPrivate();

} // namespace protect
