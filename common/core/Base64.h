#pragma once

#include <QString>

// Base64 of RFC 4648 with the pad character chosen by the caller ("A" for unsubscribe IDs, "=" for
// SMTP); the decoder drops every NUL byte, so "A"-padded text decodes back. One character is one
// byte (codes up to 255; text holding higher codes is encoded as UTF-8). Errors write a forced line
// to ProgramTrace() and give empty text.
QString Base64_encode(const QString& text, const QString& pad);
QString Base64_decode(const QString& text);

// The alphabet character at index 0..63, empty text otherwise.
QString memeencode(int index);
// The index of a one-character text in the alphabet, -1 for empty text or another character.
int mimedecode(const QString& character);
