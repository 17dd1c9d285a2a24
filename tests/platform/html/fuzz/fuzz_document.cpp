// Feeds arbitrary bytes to the HTML reader as a page: what it refuses must be refused before the
// parser sees it, and what it reads must be read without a crash, an assertion or a hang.
#include "platform/html/CssUrls.h"
#include "platform/html/Document.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/PictureReferences.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const html::Document document(text);
    if (document.refused() && !document.elements().isEmpty())
        __builtin_trap();
    const QList<html::PictureReference> places = html::pictureReferences(document);
    QList<std::pair<html::Span, QString>> rewrite;
    for (const html::PictureReference& place : places) {
        if (!place.place.isValid() || place.place.end > text.size())
            __builtin_trap();
        rewrite.append({place.place, QStringLiteral("cid:x")});
    }
    (void)html::replaceSpans(text, rewrite);
    (void)html::withMetaCharset(text, QStringLiteral("ISO-8859-1"));
    return 0;
}
