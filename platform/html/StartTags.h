#pragma once

#include "platform/html/Document.h"

namespace html {

// The start tags written in a range of the text, read with the HTML tokenizer's rules: each tag
// where it stands, whatever element it stands in, with no tree built. For markup the page does not
// parse, such as a conditional comment's: a <td> there is a <td> even when the comment stands in a
// row. Comments, end tags (their attributes too) and the text of raw-text elements (script, with
// its escaped and double-escaped parts, style, ...) hold no tags. svg and math are read by the
// rules for foreign content, for which the open elements are followed as the tree builder keeps
// them: CDATA sections only there, no raw text there (an svg <style> holds elements), the HTML
// tags that break out of them, integration points (an svg <title>, MathML's <mi>) whose start tags
// are HTML's; outside them an <image> is an <img>. Only `startTag` and the attributes of each
// element are set; names and values read as the tokenizer reads them (names lower-cased in ASCII
// only, a name written twice kept once, the first, values with their character references decoded
// by the library's own tokenizer). Time and memory grow with the range alone, whatever it holds.
// `only` (lower case): only the elements of that name, the others' attributes passed over.
QList<Element> startTags(const QString& text, Span range, QStringView only = {});

// The start tag whose "<" stands at `open`, read as startTags reads one, by the tokenizer alone
// (its name as written: an <image> stays one); its startTag is invalid
// when no start tag begins there or the text ends inside it. Without `values` every value is left
// empty, for a caller that has them from elsewhere.
Element startTagAt(const QString& text, qsizetype open, bool values = true);

} // namespace html
