#pragma once

#include "platform/html/Document.h"

namespace html {

// The start tags written in a range of the text, read with the HTML tokenizer's rules alone: each
// tag where it stands, whatever element it stands in, with no tree built. For markup the page
// does not parse, such as a conditional comment's: a <td> there is a <td> even when the comment
// stands in a row. Comments, end tags and the text of raw-text elements (script, style, ...) hold
// no tags. Only `startTag` and the attributes of each element are set; names and values read as
// the tokenizer reads them (names lower-cased in ASCII only, values with their character
// references decoded by the library's own tokenizer).
// `only` (lower case): only the elements of that name, the others' attributes passed over.
QList<Element> startTags(const QString& text, Span range, QStringView only = {});

} // namespace html
