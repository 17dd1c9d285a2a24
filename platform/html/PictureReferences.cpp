#include "platform/html/PictureReferences.h"

#include "platform/html/CssUrls.h"
#include "platform/html/StartTags.h"

#include <algorithm>

namespace html {

namespace {

// The address in a url(): as written (CSS escapes are rare in a message and left as they are).
void addCss(const QString& text, Span range, QList<PictureReference>& out)
{
    for (const Span& span : cssUrls(text, range))
        out.append({span.of(text).trimmed(), span});
}

// Where an element's written text ends: its end tag, or the end of what it holds.
qsizetype extentEnd(const Element& element)
{
    return element.endTag.isValid() ? element.endTag.end : std::max(element.startTag.end, element.content.end);
}

// The url() references in a <style> element's own text. Inside <svg> a style element may hold
// elements, even another style element: their text is theirs, read with them, so no place is
// found twice and no attribute is read as CSS.
void addStyleText(const QString& text, const QList<Element>& elements, qsizetype at, QList<PictureReference>& out)
{
    const Span content = elements[at].content;
    qsizetype from = content.start;
    qsizetype next = at + 1;
    while (next < elements.size() && elements[next].startTag.start < content.end) {
        const Element& inner = elements[next];
        if (inner.startTag.start > from)
            addCss(text, {from, inner.startTag.start}, out);
        from = std::max(from, extentEnd(inner));
        // The elements inside that one are skipped at once: a deep nest costs no more than a flat one.
        next = std::lower_bound(elements.begin() + next + 1,
                                elements.end(),
                                from,
                                [](const Element& e, qsizetype position) { return e.startTag.start < position; }) -
               elements.begin();
    }
    if (content.end > from)
        addCss(text, {from, content.end}, out);
}

// Outlook draws backgrounds from VML, which templates give it inside conditional comments.
bool isPictureElement(const QString& name)
{
    return name == u"img" || name == u"v:fill" || name == u"v:image" || name == u"v:imagedata";
}

// The pictures a conditional comment gives Outlook ("<!--[if mso]><v:fill src=...>", an <img>, a
// background): its start tags are read where they stand, so a cell written in a comment inside a
// row is a cell, and the rest of the comment stays as written.
void addConditionalComment(const QString& text, Span content, QList<PictureReference>& out)
{
    if (!content.isValid() || !QStringView(text).mid(content.start, 4).startsWith(u"[if", Qt::CaseInsensitive))
        return;
    for (const Element& element : startTags(text, content)) {
        for (const Attribute& attribute : element.attributes) {
            const bool picture =
                (attribute.name == u"src" && isPictureElement(element.name)) || attribute.name == u"background";
            if (picture && attribute.rawValue.isValid())
                out.append({attribute.value.trimmed(), attribute.rawValue});
        }
    }
}

} // namespace

QList<PictureReference> pictureReferences(const Document& document)
{
    const QString& text = document.text();
    QList<PictureReference> found;
    const QList<Element>& elements = document.elements();
    for (qsizetype at = 0; at < elements.size(); ++at) {
        const Element& element = elements[at];
        for (const Attribute& attribute : element.attributes) {
            if ((attribute.name == u"src" && isPictureElement(element.name)) || attribute.name == u"background") {
                found.append({attribute.value.trimmed(), attribute.rawValue});
            } else if (attribute.name == u"style") {
                // An entity inside the value would move the places: such a style is read as written.
                addCss(text, attribute.rawValue, found);
            }
        }
        if (element.name == u"style")
            addStyleText(text, elements, at, found);
    }
    for (const Comment& comment : document.comments())
        addConditionalComment(text, comment.content, found);
    std::stable_sort(found.begin(), found.end(), [](const PictureReference& a, const PictureReference& b) {
        return a.place.start < b.place.start;
    });
    // Each place once, whichever way it was reached.
    found.erase(std::unique(found.begin(),
                            found.end(),
                            [](const PictureReference& a, const PictureReference& b) {
                                return a.place.start == b.place.start && a.place.end == b.place.end;
                            }),
                found.end());
    return found;
}

} // namespace html
