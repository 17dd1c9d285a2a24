// Feeds arbitrary bytes to the HTML reader as a page, the whole way a program reads one: the probe
// beside this program reads it with the library first, in a process of its own, and only what that
// process read to its end is parsed here. A page the probe passes that then ends this process (an
// assertion, a crash), a refused page with elements, or a depth over the bound is a finding. An input
// whose first byte is odd is read as a list of tokens instead (each byte one tag, text or
// comment), so that short inputs reach the parser's rarer modes: the parser is a library built
// without coverage, and only our reader's code guides the fuzzer.
#include "platform/html/CssUrls.h"
#include "platform/html/Document.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/PictureReferences.h"

#include <cstddef>
#include <cstdint>

namespace {

QString tokenPage(const std::uint8_t* data, std::size_t size)
{
    static const QStringList tokens = [] {
        QStringList out;
        const QString names = QStringLiteral(
            "html head body table caption colgroup col tbody thead tfoot tr td th svg math foreignObject desc title "
            "mi mo mtext annotation-xml select option optgroup template form noframes frame div p span a b i font "
            "strong nobr li ul dd h1 h2 button input img textarea script style plaintext xmp iframe noscript frameset "
            "applet object "
            "marquee br hr pre keygen embed area center address v:fill image");
        for (const QString& name : names.split(u' ')) {
            out << u'<' + name + u'>' << QStringLiteral("</") + name + u'>';
        }
        out << QStringLiteral("x") << QStringLiteral(" ") << QStringLiteral("<!--[if mso]>")
            << QStringLiteral("<![endif]-->") << QStringLiteral("<font face=a>") << QStringLiteral("<div/>")
            << QStringLiteral("<input type=hidden>") << QStringLiteral("<img src=\"a.png\">")
            << QStringLiteral("<td background=b.png>") << QStringLiteral("<!DOCTYPE html>")
            << QStringLiteral("<body <a alt alt background=b.png>") << QStringLiteral("<html \"q '<y nowrap nowrap>")
            << QStringLiteral("<img altsrc alt alt src=a.png src>")
            << QStringLiteral("<body ") + QChar(0) + QStringLiteral("s bgcolor=\"<\">");
        return out;
    }();
    QString page;
    for (std::size_t i = 1; i < size; ++i)
        page += tokens[data[i] % tokens.size()];
    return page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = size > 0 && (data[0] & 1)
                             ? tokenPage(data, size)
                             : QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const html::Document document(text);
    const html::Verdict& verdict = document.verdict();
    if (verdict.outcome == html::Verdict::Outcome::NoProbe || verdict.outcome == html::Verdict::Outcome::ProbeFailed)
        __builtin_trap(); // the probe must be there and answer, or nothing is tried
    if (document.refused() && !document.elements().isEmpty())
        __builtin_trap();
    if (verdict.read() && verdict.depth > html::ParseProbe::maxDepth)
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
