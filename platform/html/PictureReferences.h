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

// Every picture reference of a document, in the order of the text: the src of an <img> and of
// the VML picture elements (v:fill, v:image, v:imagedata), the background attribute of any tag,
// all of these inside conditional comments too, and url() in style attributes and <style>
// elements. Text, links, tag names, other attributes and the rest of a comment are never
// references.
QList<PictureReference> pictureReferences(const Document& document);

} // namespace html
