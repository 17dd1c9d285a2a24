#pragma once

#include <QStringView>

namespace html {

// How deep the elements of a page nest as the parser will build them, found in one pass over the
// text: the parser spends time on every tag in proportion to the depth it stands at, so a page is
// measured before it is parsed. The count follows the parser's rules where a page closes elements
// without writing their end tags (paragraphs, list items, cells, misnested formatting), so a real
// page is not taken for a deeper one; the markup inside conditional comments is measured too.
// Counting stops as soon as it passes `limit`: the result is then limit + 1.
qsizetype nestingDepth(QStringView text, qsizetype limit);

} // namespace html
