#pragma once

#include <QString>

namespace editor {

// The text of an HTML document as a plain-text message: one line per paragraph, heading, list
// item and line break, a blank line between paragraphs, "* " or "1. " before list items, a
// link's address in brackets behind its text, table cells of a row joined by a tab, entities
// and Windows-1252 character references decoded. Lines end with CR LF; no line break at the end.
QString TextFromHtml(const QString& html);

} // namespace editor
