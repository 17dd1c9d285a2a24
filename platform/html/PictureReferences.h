#pragma once

#include "platform/html/Document.h"

#include <QList>

namespace html {

// A picture a page names: the address as it reads (entities decoded) and where it is written.
struct PictureReference
{
    QString address;
    Span place;
};

// Every picture reference of a document, in the order of the text: the src of an <img>, the
// background attribute of any tag, and url() in style attributes and <style> elements. Text,
// links, tag names and other attributes are never references.
QList<PictureReference> pictureReferences(const Document& document);

} // namespace html
