#pragma once

#include "platform/html/Document.h"

namespace html {

// The start tags written in a range of the text, read with the HTML tokenizer's rules alone: each
// tag where it stands, whatever element it stands in, with no tree built. For markup the page
// does not parse, such as a conditional comment's: a <td> there is a <td> even when the comment
// stands in a row. Comments, end tags (their attributes too) and the text of raw-text elements
// (script, with its escaped and double-escaped parts, style, ...) hold no tags. Only `startTag`
// and the attributes of each element are set; names and values read as the tokenizer reads them
// (names lower-cased in ASCII only, a name written twice kept once, the first, values with their
// character references decoded by the library's own tokenizer). Time and memory grow with the
// range alone, whatever it holds.
// `only` (lower case): only the elements of that name, the others' attributes passed over.
QList<Element> startTags(const QString& text, Span range, QStringView only = {});

// The start tag whose "<" stands at `open`, read as startTags reads one; its startTag is invalid
// when no start tag begins there or the text ends inside it. Without `values` every value is left
// empty, for a caller that has them from elsewhere.
Element startTagAt(const QString& text, qsizetype open, bool values = true);

} // namespace html
