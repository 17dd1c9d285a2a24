#pragma once

#include "platform/html/Document.h"

#include <QList>

namespace html {

// The addresses of the url() references in a piece of CSS (a style attribute's value or a
// <style> element's text): for each, the address as written inside its quotes or parentheses.
// Comments and quoted strings are skipped, so "url(" in them is no reference.
QList<Span> cssUrls(const QString& text, Span range);

} // namespace html
