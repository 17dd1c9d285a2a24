#include "platform/html/Document.h"

#include "platform/html/StartTags.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <gumbo.h>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace html {

namespace {

// The text as UTF-8 for the parser, and once it is to be read, the QString position of every byte
// offset. A lone surrogate goes in as U+FFFD, three bytes, so the offsets stay exact.
struct Utf8Text
{
    QByteArray bytes;
    // By byte offset, one more entry for the end; a page read is within ParseProbe::maxBytes.
    std::vector<quint32> position;

    explicit Utf8Text(const QString& text)
    {
        bytes.reserve(text.size() + text.size() / 4);
        const auto put = [this](std::initializer_list<unsigned> units) {
            for (const unsigned u : units)
                bytes.append(char(u));
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            char32_t c = text.at(i).unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
            else if (QChar::isSurrogate(c))
                c = 0xFFFD;
            if (c < 0x80)
                put({unsigned(c)});
            else if (c < 0x800)
                put({0xC0 | (c >> 6), 0x80 | (c & 0x3F)});
            else if (c < 0x10000)
                put({0xE0 | (c >> 12), 0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F)});
            else
                put({0xF0 | (c >> 18), 0x80 | ((c >> 12) & 0x3F), 0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F)});
        }
    }

    // Every byte of a character at the character's position; four bytes are a surrogate pair, two
    // positions.
    void index()
    {
        position.resize(size_t(bytes.size()) + 1);
        quint32 at = 0;
        quint32 next = 0; // where the next character stands
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto byte = uchar(bytes[i]);
            if ((byte & 0xC0) != 0x80) {
                at = next;
                next += byte >= 0xF0 ? 2 : 1;
            }
            position[size_t(i)] = at;
        }
        position.back() = next;
    }

    qsizetype at(const char* p) const
    {
        const ptrdiff_t offset = p - bytes.constData();
        return offset < 0 || size_t(offset) >= position.size() ? -1 : qsizetype(position[size_t(offset)]);
    }
    Span span(const GumboStringPiece& piece) const
    {
        if (!piece.data || piece.data < bytes.constData() || piece.data > bytes.constData() + bytes.size())
            return {};
        return {at(piece.data), at(piece.data + piece.length)};
    }
};

// Every block the parser takes, kept in a list so that all of them go at once when the document
// is read. The parser's own clean-up walks the tree by recursion, one call a level: a page nested
// deep enough would run it out of stack.
class ParserMemory
{
public:
    ParserMemory() = default;
    ParserMemory(const ParserMemory&) = delete;
    ParserMemory& operator=(const ParserMemory&) = delete;
    ~ParserMemory()
    {
        while (m_first.next != &m_first)
            release(m_first.next);
    }

    static void* allocate(void* memory, size_t size)
    {
        auto* self = static_cast<ParserMemory*>(memory);
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!block)
            return nullptr;
        block->next = self->m_first.next;
        block->previous = &self->m_first;
        self->m_first.next->previous = block;
        self->m_first.next = block;
        return block + 1;
    }
    static void deallocate(void*, void* pointer)
    {
        if (pointer)
            release(static_cast<Block*>(pointer) - 1);
    }

private:
    struct alignas(std::max_align_t) Block
    {
        Block* next;
        Block* previous;
    };
    static void release(Block* block)
    {
        block->previous->next = block->next;
        block->next->previous = block->previous;
        std::free(block);
    }

    Block m_first{&m_first, &m_first};
};

bool isHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// The value written after an attribute's name, read as the tokenizer reads it: inside its quotes,
// or unquoted up to the white space or ">" that ends it, a character reference at its start
// included. Empty at the name's end when there is none; `closed` when a closing quote follows.
Span valueAfter(const QString& text, qsizetype nameEnd, bool* closed)
{
    *closed = false;
    qsizetype at = nameEnd;
    while (at < text.size() && isHtmlSpace(text.at(at)))
        ++at;
    if (at >= text.size() || text.at(at) != u'=')
        return {nameEnd, nameEnd};
    ++at;
    while (at < text.size() && isHtmlSpace(text.at(at)))
        ++at;
    if (at < text.size() && (text.at(at) == u'"' || text.at(at) == u'\'')) {
        const qsizetype close = text.indexOf(text.at(at), at + 1);
        *closed = close >= 0;
        return {at + 1, *closed ? close : text.size()};
    }
    qsizetype end = at;
    while (end < text.size() && !isHtmlSpace(text.at(end)) && text.at(end) != u'>')
        ++end;
    return {at, end};
}

// A name holds no blank and no "/": the library's name that does is two written names glued.
bool holdsNameBreak(QStringView written)
{
    return std::any_of(written.begin(), written.end(), [](QChar c) { return isHtmlSpace(c) || c == u'/'; });
}

// What a comment holds inside "<!--" and the end the tokenizer found ("-->", "--!>", or none at
// the end of the text).
Span commentContent(const QString& text, Span whole)
{
    if (!whole.isValid() || !QStringView(text).mid(whole.start, whole.end - whole.start).startsWith(u"<!--"))
        return {};
    const QStringView written = QStringView(text).mid(whole.start, whole.end - whole.start);
    const qsizetype close = written.endsWith(u"--!>") ? 4 : written.endsWith(u"-->") ? 3 : 0;
    return {whole.start + 4, std::max(whole.start + 4, whole.end - close)};
}

QString elementName(const GumboElement& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    GumboStringPiece name = element.original_tag;
    gumbo_tag_from_original_text(&name);
    return QString::fromUtf8(name.data, qsizetype(name.length)).toLower();
}

// A page writes few names many times: each is read into one string the elements share. A page of
// ever new names keeps only the first few thousand.
class SharedNames
{
public:
    QString of(std::string_view utf8)
    {
        if (const auto found = m_kept.find(utf8); found != m_kept.end())
            return found->second;
        QString name = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        if (m_kept.size() < maxKept)
            m_kept.emplace(std::string(utf8), name);
        return name;
    }

private:
    static constexpr size_t maxKept = 4096;
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_kept;
};

class Collector
{
public:
    Collector(const QString& text, const Utf8Text& source, QList<Element>& out, QList<Comment>& comments)
        : m_text(text)
        , m_source(source)
        , m_out(out)
        , m_comments(comments)
    {}

    // Collects every element below `root`. The tree is walked with a stack of its own, not by
    // recursion: a page may nest as deep as it likes.
    void collect(const GumboNode* root)
    {
        struct Frame
        {
            const GumboNode* node;
            unsigned next = 0; // the next child to visit
            qsizetype childrenEnd = -1; // where the children visited so far end
        };
        std::vector<Frame> stack;
        stack.push_back({root});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const GumboVector* children = childrenOf(frame.node);
            if (children && frame.next < children->length) {
                stack.push_back({static_cast<const GumboNode*>(children->data[frame.next++])});
                continue;
            }
            const qsizetype end = finish(frame.node, frame.childrenEnd);
            stack.pop_back();
            if (!stack.empty())
                stack.back().childrenEnd = std::max(stack.back().childrenEnd, end);
        }
    }

private:
    static const GumboVector* childrenOf(const GumboNode* node)
    {
        switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            return &node->v.element.children;
        case GUMBO_NODE_DOCUMENT:
            return &node->v.document.children;
        default:
            return nullptr;
        }
    }

    // Where the node's written text ends (its end tag, or the end of what it holds); -1 when
    // nothing of it is written. Its children are done.
    qsizetype finish(const GumboNode* node, qsizetype childrenEnd)
    {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            return m_source.span(node->v.text.original_text).end;
        case GUMBO_NODE_COMMENT: {
            const Span whole = m_source.span(node->v.text.original_text);
            if (whole.isValid())
                m_comments.append({whole, commentContent(m_text, whole)});
            return whole.end;
        }
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            return finishElement(node->v.element, childrenEnd);
        case GUMBO_NODE_DOCUMENT:
            return childrenEnd;
        }
        return -1;
    }

    qsizetype finishElement(const GumboElement& element, qsizetype childrenEnd)
    {
        Span startTag = element.original_tag.length ? m_source.span(element.original_tag) : Span();
        if (!startTag.isValid())
            startTag = mergedTag(element);
        const Span endTag = element.original_end_tag.length ? m_source.span(element.original_end_tag) : Span();
        // The parser may clone an element (misnested formatting tags): its tag stands once.
        if (startTag.isValid() && m_seen.insert(startTag.start).second) {
            Element out;
            out.name = element.tag != GUMBO_TAG_UNKNOWN ? m_names.of(gumbo_normalized_tagname(element.tag))
                                                        : elementName(element);
            out.startTag = startTag;
            out.endTag = endTag;
            out.content = {startTag.end, endTag.isValid() ? endTag.start : std::max(startTag.end, childrenEnd)};
            bool glued = false; // a name of two written ones
            bool merged = false; // an attribute another tag gave
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                Attribute a;
                a.name = m_names.of(attribute->name);
                if (*attribute->value)
                    a.value = QString::fromUtf8(attribute->value);
                const Span name = m_source.span(attribute->original_name);
                if (name.isValid()) {
                    // A value may stand in a later tag that gave its attributes to this element.
                    bool closed = false;
                    a.rawValue = valueAfter(m_text, name.end, &closed);
                    a.whole = {name.start, a.rawValue.end + (closed ? 1 : 0)};
                    glued = glued || holdsNameBreak(QStringView(m_text).sliced(name.start, name.end - name.start));
                    merged = merged || name.start < startTag.start || name.start >= startTag.end;
                }
                out.attributes.append(std::move(a));
            }
            // One attribute alone is read as written.
            if (glued || merged || out.attributes.size() > 1)
                readAsWritten(out, glued || merged);
            m_out.append(std::move(out));
        }
        if (endTag.isValid())
            return endTag.end;
        return std::max(startTag.end, childrenEnd);
    }

    // The library, told to keep no parse errors, starts no new name after it drops a valueless
    // attribute written again: the next name is glued onto the dropped one ("alt alt src=x" reads
    // "altsrc", its name written "alt src"), and a later attribute of the glued name is dropped in
    // its turn, without a trace. The names of the element's tag are read again by the tokenizer's
    // rules; where they differ, or another tag gave the element attributes, its attributes are
    // those read again.
    void readAsWritten(Element& element, bool differ) const
    {
        const Element own = startTagAt(m_text, element.startTag.start, false);
        if (!differ) {
            const auto sameName = [](const Attribute& a, const Attribute& b) { return a.name == b.name; };
            differ = !std::equal(element.attributes.cbegin(),
                                 element.attributes.cend(),
                                 own.attributes.cbegin(),
                                 own.attributes.cend(),
                                 sameName);
        }
        if (differ)
            element.attributes = readAgain(own, element.name, element.attributes);
    }

    // The attributes of the element's own tag, then those each later tag of its name gave it (a
    // second <body>) that it did not have; each value the library's where it read one there.
    QList<Attribute> readAgain(const Element& own, const QString& name, const QList<Attribute>& read) const
    {
        QHash<qsizetype, QString> values; // the library's, by where each is written
        for (const Attribute& attribute : read)
            if (attribute.rawValue.isValid())
                values.insert(attribute.rawValue.start, attribute.value);
        QList<Attribute> out;
        QSet<QString> names;
        qsizetype tagEnd = -1; // the end of the last tag read again
        for (const Attribute& attribute : read) {
            const qsizetype at = attribute.whole.start;
            if (at < 0 || at < tagEnd)
                continue;
            qsizetype open = own.startTag.start;
            Element written = own;
            if (!(own.startTag.isValid() && own.startTag.start <= at && at < own.startTag.end)) {
                open = m_text.lastIndexOf(u'<', at);
                written = open < 0 ? Element() : startTagAt(m_text, open, false);
                if (written.name != name || written.startTag.end <= at)
                    written = Element();
            }
            if (!written.startTag.isValid()) {
                // Not found again: as the library read it.
                if (!names.contains(attribute.name)) {
                    names.insert(attribute.name);
                    out.append(attribute);
                }
                continue;
            }
            Element decoded; // the tag read with its values, for one the library dropped
            for (Attribute again : std::as_const(written.attributes)) {
                if (names.contains(again.name))
                    continue;
                names.insert(again.name);
                const Span raw = again.rawValue;
                if (const auto value = values.constFind(raw.start); raw.end > raw.start && value != values.cend()) {
                    again.value = *value;
                } else if (raw.end > raw.start) {
                    if (!decoded.startTag.isValid())
                        decoded = startTagAt(m_text, open);
                    for (const Attribute& withValue : std::as_const(decoded.attributes))
                        if (withValue.rawValue.start == raw.start)
                            again.value = withValue.value;
                }
                out.append(std::move(again));
            }
            tagEnd = written.startTag.end;
        }
        return out;
    }

    // A second <html> or <body> tag gives its attributes to the element the parser made before
    // (a body implied by text in the head): that written tag, found around those attributes.
    Span mergedTag(const GumboElement& element) const
    {
        qsizetype first = -1;
        qsizetype last = -1;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            const Span name = m_source.span(attribute->original_name);
            if (!name.isValid())
                continue;
            first = first < 0 ? name.start : std::min(first, name.start);
            last = std::max(last, m_source.span(attribute->original_value).end);
            last = std::max(last, name.end);
        }
        if (first < 0)
            return {};
        const qsizetype open = m_text.lastIndexOf(u'<', first);
        const qsizetype close = m_text.indexOf(u'>', last);
        const QString name = elementName(element);
        if (open < 0 || close < 0 || m_text.mid(open + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0)
            return {};
        return {open, close + 1};
    }

    const QString& m_text;
    const Utf8Text& m_source;
    QList<Element>& m_out;
    QList<Comment>& m_comments;
    std::set<qsizetype> m_seen;
    SharedNames m_names;
};

} // namespace

// Names match in ASCII letter case only, as the tokenizer folds them: a Kelvin sign is no "k".
const Attribute* Element::attribute(QStringView name) const
{
    const auto folded = [](QChar c) { return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 0x20) : c; };
    for (const Attribute& a : attributes)
        if (a.name.size() == name.size() &&
            std::equal(
                name.begin(), name.end(), a.name.cbegin(), [&](QChar x, QChar y) { return folded(x) == folded(y); }))
            return &a;
    return nullptr;
}

QString Doctype::text() const
{
    if (!present)
        return {};
    QString out = QStringLiteral("<!DOCTYPE ") + (name.isEmpty() ? QStringLiteral("html") : name);
    if (!publicId.isEmpty()) {
        out += QStringLiteral(" PUBLIC \"%1\"").arg(publicId);
        if (!systemId.isEmpty())
            out += QStringLiteral(" \"%1\"").arg(systemId);
    } else if (!systemId.isEmpty()) {
        out += QStringLiteral(" SYSTEM \"%1\"").arg(systemId);
    }
    return out + u'>';
}

Document::Document(QString text)
    : m_text(std::move(text))
{
    Utf8Text source(m_text);
    m_verdict = ParseProbe::judge(source.bytes);
    if (!m_verdict.read())
        return;
    source.index();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // we do not read them; a broken page must not fill the memory with them
    ParserMemory memory; // frees the parser's tree when the document has been read
    options.allocator = &ParserMemory::allocate;
    options.deallocator = &ParserMemory::deallocate;
    options.userdata = &memory;
    const GumboOutput* output =
        gumbo_parse_with_options(&options, source.bytes.constData(), size_t(source.bytes.size()));
    if (!output)
        return;
    const GumboDocument& document = output->document->v.document;
    m_doctype.present = document.has_doctype;
    m_doctype.name = QString::fromUtf8(document.name);
    m_doctype.publicId = QString::fromUtf8(document.public_identifier);
    m_doctype.systemId = QString::fromUtf8(document.system_identifier);
    Collector(m_text, source, m_elements, m_comments).collect(output->document);
    std::sort(m_elements.begin(), m_elements.end(), [](const Element& a, const Element& b) {
        return a.startTag.start < b.startTag.start;
    });
    std::sort(m_comments.begin(), m_comments.end(), [](const Comment& a, const Comment& b) {
        return a.whole.start < b.whole.start;
    });
    if (m_doctype.present)
        m_doctype.place = doctypePlace();
}

// Only blanks and comments may stand before a DOCTYPE the parser takes; it ends at its first ">".
Span Document::doctypePlace() const
{
    qsizetype at = 0;
    for (auto comment = m_comments.cbegin();;) {
        while (at < m_text.size() && isHtmlSpace(m_text.at(at)))
            ++at;
        if (comment == m_comments.cend() || comment->whole.start != at)
            break;
        at = (comment++)->whole.end;
    }
    if (!QStringView(m_text).mid(at).startsWith(u"<!doctype", Qt::CaseInsensitive))
        return {};
    const qsizetype close = m_text.indexOf(u'>', at);
    return {at, close < 0 ? m_text.size() : close + 1};
}

const Element* Document::first(QStringView name) const
{
    for (const Element& element : m_elements)
        if (element.name == name)
            return &element;
    return nullptr;
}

Verdict judgePage(const QString& text, qsizetype writtenSize)
{
    return ParseProbe::judge(Utf8Text(text).bytes, writtenSize);
}

QString replaceSpans(const QString& text, QList<std::pair<Span, QString>> replacements)
{
    std::sort(replacements.begin(), replacements.end(), [](const auto& a, const auto& b) {
        return a.first.start > b.first.start;
    });
    QList<std::pair<Span, QString>> kept;
    qsizetype before = text.size(); // where the last span kept begins
    qsizetype size = text.size();
    for (auto& replacement : replacements) {
        const Span span = replacement.first;
        // A span that runs into one replaced already would cut the text around it.
        if (!span.isValid() || span.end > before)
            continue;
        size += replacement.second.size() - (span.end - span.start);
        kept.append(std::move(replacement));
        before = span.start;
    }
    if (kept.isEmpty())
        return text;
    // Written once from the start: a replacement of another length moves no text after it.
    QString out;
    out.reserve(size);
    qsizetype at = 0;
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        out += QStringView(text).sliced(at, it->first.start - at);
        out += it->second;
        at = it->first.end;
    }
    out += QStringView(text).sliced(at);
    return out;
}

} // namespace html
