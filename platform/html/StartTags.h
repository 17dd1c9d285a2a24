#pragma once

#include "platform/html/Document.h"

namespace html {

// Which start tags a reading lists: every one written, wherever it stands, or only those the tree
// builder takes, each opening an element or giving the page's <html> or <body> its attributes (an
// <html> in svg or math is theirs, and left out with the tags passed over).
enum class Listed
{
    Written,
    Taken,
};

// The start tags written in a range of the text, read with the HTML tokenizer's rules, each where
// it stands, with no tree built. For markup the page does not parse, such as a conditional
// comment's: with `Listed::Written` a <td> there is a <td> even when the comment stands in a row.
// Comments, end tags (their attributes too) and the text of raw-text elements (script, with its
// escaped and double-escaped parts, style, ...) hold no tags. The few open elements the
// tokenizer's reading depends on are followed as the tree builder keeps them: svg and math by the
// rules for foreign content (CDATA sections only there, no raw text there: an svg <style> holds
// elements; the HTML tags that break out of them, integration points such as an svg <title> or
// MathML's <mi>, whose start tags are HTML's; outside them an <image> is an <img>), and the
// insertion modes of tables, select, template and frameset, at an integration point inside them
// too: a tag they pass over opens no raw text and closes nothing. Only `startTag` and the
// attributes of each element are set; names and values read as the tokenizer reads them (names
// lower-cased in ASCII only, a name written twice kept once, the first, values with their
// character references decoded by the library's own tokenizer). Time and memory grow with the
// range alone, whatever it holds. `only` (lower case): only the elements of that name, the
// others' attributes passed over.
QList<Element> startTags(const QString& text, Span range, QStringView only = {}, Listed listed = Listed::Written);

// The start tag whose "<" stands at `open`, read as startTags reads one, by the tokenizer alone
// (its name as written: an <image> stays one); its startTag is invalid
// when no start tag begins there or the text ends inside it. Without `values` every value is left
// empty, for a caller that has them from elsewhere.
Element startTagAt(const QString& text, qsizetype open, bool values = true);

} // namespace html
