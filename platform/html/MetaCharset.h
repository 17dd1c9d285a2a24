#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace html {

// The document with each <meta> character-set declaration (<meta charset> and the charset of a
// <meta http-equiv="Content-Type" content>) naming `charset`, changed where it stands; every other
// character stays. A document without one is returned as it is. The declarations are found by
// their start tags, as a reader finds them before it parses, with no tree and no process; the
// label is read from each value decoded as the tokenizer decodes it, by the HTML standard's way of
// extracting an encoding from a meta element's content. A value written with character references
// around its label is written again whole, in characters that read as the same text.
QString withMetaCharset(const QString& document, const QString& charset);

// Stands in a page for each declaration's label, found once for the many messages made of it: a
// noncharacter, which no text of a message or a list holds.
inline constexpr QChar charsetMark = QChar(0xFDD2);

// The document with each declaration's label replaced by charsetMark: its start tags are read once
// here, and each message then costs a search for one character.
QString withCharsetMarks(const QString& document);
// A document of withCharsetMarks (merged or not) with each mark naming `charset`, as
// withMetaCharset would have it.
QString withMarkedCharset(const QString& document, QStringView charset);

} // namespace html
