#pragma once

#include "platform/html/Document.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <utility>

namespace html {

// The document with each <meta> character-set declaration (<meta charset> and the charset of a
// <meta http-equiv="Content-Type" content>) naming `charset`, changed where it stands; every other
// character stays. A document without one is returned as it is. The declarations are found by
// their start tags, as a reader finds them before it parses, with no tree and no process; the
// label is read from each value decoded as the tokenizer decodes it, by the HTML standard's way of
// extracting an encoding from a meta element's content. A value written with character references
// around its label is written again whole, in characters that read as the same text.
QString withMetaCharset(const QString& document, const QString& charset);

// Marks a run puts into a page for its own use are noncharacters, U+FDD0 to U+FDD2: the page's
// pictures' places (U+FDD0, a number, U+FDD1) and charsetMark. A page or a merged value may hold
// these characters too, and markEscape: each such character of theirs is written as markEscape and
// a digit on the way in (withMarks, escapedForMarks) and read back as the marks are filled
// (withMarkedCharset), so what they hold is sent as written and no mark is read in it.
inline constexpr QChar charsetMark = QChar(0xFDD2);
inline constexpr QChar markEscape = QChar(0xFDD3);

// The changes that put charsetMark in place of each declaration's label, to be made by withMarks:
// the start tags are read once, and each message then costs a search for one character.
QList<std::pair<Span, QString>> charsetMarks(const QString& document);
// `text` with each span replaced by its mark text, as written, and every mark character of the
// text around them escaped. Spans must not overlap: of two that do, the later one is left out.
QString withMarks(const QString& text, QList<std::pair<Span, QString>> marks);
// Text merged into marked text, its mark characters escaped: the same text when it holds none.
QString escapedForMarks(const QString& text);
// The document with each declaration's label marked: withMarks(document, charsetMarks(document)).
QString withCharsetMarks(const QString& document);
// Marked text (merged or not) with each charsetMark naming `charset`, as withMetaCharset would have
// it, and each escaped character read back.
QString withMarkedCharset(const QString& document, QStringView charset);

// The mark of a page's place for its picture number `picture`.
QString pictureMark(qsizetype picture);

// A message's page with its marks filled but the charset, and the places its name goes at: the
// marks are found once a message, and each charset it is tried in costs a splice.
struct FilledPage
{
    QString text;
    QList<qsizetype> charsetPlaces; // in the order of the text
};
// Marked text (merged or not) as a message sends it, in one pass: each pictureMark(i) by
// pictures[i] (a cid: address) and, where `charsetMarked`, each escaped character read back and
// each charsetMark taken out, its place kept. withCharsetAt then gives what withMarkedCharset gives
// of the text with its pictures filled. Unless `charsetMarked`, only the pictures are filled.
FilledPage withMarksFilled(const QString& text, const QStringList& pictures, bool charsetMarked = true);
// The text with `charset` at each of the places.
QString withCharsetAt(const QString& text, const QList<qsizetype>& places, QStringView charset);

} // namespace html
