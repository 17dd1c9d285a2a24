#pragma once

#include <QString>
#include <QVariant>

// The sender's own text routines. They differ from postvane's look-alikes in their rules and in
// how they report errors (a forced line in tracesmtp.log), so they are kept apart; the address
// check is the one all programs share (IsEmailAddressValid).
namespace sender {

// Empty text for Null, else the value as text.
QString fixstring(const QVariant& value);
// The address inside "<...>" of a display text; the text itself when it holds no "<".
QString EmailAddressOnly(const QString& text);
// "<address>" for a bare address; text with a display name or a quote stays as it is.
QString PartialEmailAddress(const QString& address);
// The trimmed text between the first start marker and the end marker after it (case ignored).
QString ExtractString(const QString& text, const QString& startMarker, const QString& endMarker);
// The value of name="value" (case ignored); empty text when there is none.
QString GetAttributeValue(const QString& name, const QString& text);

} // namespace sender
