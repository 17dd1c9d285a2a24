#pragma once

#include <QString>
#include <QStringView>

namespace html {

// How deep the elements of a page nest as the parser will build them, found in one pass over the
// text: the parser spends time on every tag in proportion to the depth it stands at, so a page is
// measured before it is parsed. The count follows the parser's rules where a page closes elements
// without writing their end tags (paragraphs, list items, cells, misnested formatting), so a real
// page is not taken for a deeper one; the markup inside conditional comments is measured too.
// Counting stops as soon as it passes `limit`: the result is then limit + 1.
qsizetype nestingDepth(QStringView text, qsizetype limit);

// Why a page is not given to the parser.
enum class Refusal
{
    None,
    TooDeep, // nests deeper than the limit
    // svg or math begun in a table's own markup (outside its cells), or holding an element named
    // as one the parser decides its mode by (td, select, html, ...): the parser then takes the svg
    // or math element for the HTML one and ends the program on an assertion
    UnsafeForeign,
};

// The same pass, telling whether the parser may read the page, its conditional comments included.
Refusal refusal(QStringView text, qsizetype limit);

// The reason, worded to follow "The message ": "nests its elements deeper than 4096 levels".
QString refusalReason(Refusal refusal, qsizetype limit);

} // namespace html
