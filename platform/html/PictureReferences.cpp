#include "platform/html/PictureReferences.h"

#include "platform/html/CssUrls.h"

#include <algorithm>

namespace html {

namespace {

// The address in a url(): as written (CSS escapes are rare in a message and left as they are).
void addCss(const QString& text, Span range, QList<PictureReference>& out)
{
    for (const Span& span : cssUrls(text, range))
        out.append({span.of(text).trimmed(), span});
}

} // namespace

QList<PictureReference> pictureReferences(const Document& document)
{
    const QString& text = document.text();
    QList<PictureReference> found;
    for (const Element& element : document.elements()) {
        for (const Attribute& attribute : element.attributes) {
            if ((attribute.name == u"src" && element.name == u"img") || attribute.name == u"background") {
                found.append({attribute.value.trimmed(), attribute.rawValue});
            } else if (attribute.name == u"style") {
                // An entity inside the value would move the places: such a style is read as written.
                addCss(text, attribute.rawValue, found);
            }
        }
        if (element.name == u"style")
            addCss(text, element.content, found);
    }
    std::stable_sort(found.begin(), found.end(), [](const PictureReference& a, const PictureReference& b) {
        return a.place.start < b.place.start;
    });
    return found;
}

} // namespace html
