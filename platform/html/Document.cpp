#include "platform/html/Document.h"

#include "platform/html/StartTags.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <gumbo.h>
#include <malloc.h>
#include <optional>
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
    // The QString position at every `step`-th byte offset; the bytes between are counted from there,
    // so the index holds an eighth of a byte for each byte of the page.
    static constexpr qsizetype step = 32;
    std::vector<quint32> checkpoints;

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

    static bool continues(char byte) { return (uchar(byte) & 0xC0) == 0x80; }
    // QString positions a character of this lead byte takes: four bytes are a surrogate pair.
    static quint32 width(char lead) { return uchar(lead) >= 0xF0 ? 2 : 1; }

    void index()
    {
        checkpoints.resize(size_t(bytes.size() / step) + 1);
        quint32 next = 0; // where the next character stands
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (i % step == 0)
                checkpoints[size_t(i / step)] = next;
            if (!continues(bytes[i]))
                next += width(bytes[i]);
        }
        if (bytes.size() % step == 0)
            checkpoints.back() = next;
    }
    qint64 indexBytes() const { return qint64(checkpoints.capacity() * sizeof(quint32)); }

    // The position of the character a byte belongs to; the end of the text for the offset after it.
    qsizetype at(const char* p) const
    {
        const qsizetype offset = p - bytes.constData();
        if (offset < 0 || offset > bytes.size())
            return -1;
        const char* data = bytes.constData();
        qsizetype from = offset / step * step;
        qsizetype position = checkpoints[size_t(offset / step)];
        for (; from < offset; ++from)
            if (!continues(data[from]))
                position += width(data[from]);
        // Inside a character: the position of its lead byte.
        if (offset < bytes.size() && continues(data[offset])) {
            qsizetype lead = offset;
            while (lead > 0 && continues(data[lead]))
                --lead;
            position -= width(data[lead]);
        }
        return position;
    }
    Span span(const GumboStringPiece& piece) const
    {
        if (!piece.data || piece.data < bytes.constData() || piece.data > bytes.constData() + bytes.size())
            return {};
        return {at(piece.data), at(piece.data + piece.length)};
    }
};

// What the program's reading of a page holds at once, against the bound the probe holds the
// library to: a page whose reading would hold more is refused, not read past it. Counted from the
// sizes of the blocks taken, so the same page meets the bound the same way whatever the machine.
class MemoryBound
{
public:
    explicit MemoryBound(qint64 bytes)
        : m_left(bytes)
    {}

    // A block of `size` bytes as the allocator keeps it: a header, rounded up.
    static qint64 blockOf(qint64 size) { return (size + 8 + 15) & ~qint64(15); }
    // A QString or QList's data of `bytes` bytes.
    static qint64 dataOf(qint64 bytes) { return bytes > 0 ? blockOf(16 + bytes) : 0; }

    [[nodiscard]] bool take(qint64 bytes)
    {
        m_left -= bytes;
        return m_left >= 0;
    }
    void give(qint64 bytes) { m_left += bytes; }
    bool over() const { return m_left < 0; }

private:
    qint64 m_left;
};

// Every block the parser takes, kept in a list so that all of them go at once when the document
// is read. The parser's own clean-up walks the tree by recursion, one call a level: a page nested
// deep enough would run it out of stack. The parser does not check its allocations and cannot be
// stopped: a block past the bound returns to where the parse began (see parse()), and the list
// frees what the parser took until then.
class ParserMemory
{
public:
    explicit ParserMemory(MemoryBound& bound)
        : m_bound(bound)
    {}
    ParserMemory(const ParserMemory&) = delete;
    ParserMemory& operator=(const ParserMemory&) = delete;
    ~ParserMemory()
    {
        while (m_first.next != &m_first)
            release(m_first.next);
    }

    // The parse, or null when it needed more than the bound.
    const GumboOutput* parse(GumboOptions options, const QByteArray& bytes)
    {
        options.allocator = &ParserMemory::allocate;
        options.deallocator = &ParserMemory::deallocate;
        options.userdata = this;
        // Nothing between here and the allocator has anything to clean up: the parser is C, and
        // every block it holds is in the list.
        if (setjmp(m_over) != 0)
            return nullptr;
        return gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size()));
    }

private:
    struct alignas(std::max_align_t) Block
    {
        Block* next;
        Block* previous;
    };

    static void* allocate(void* memory, size_t size)
    {
        auto* self = static_cast<ParserMemory*>(memory);
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!block)
            std::longjmp(self->m_over, 1);
        if (!self->m_bound.take(MemoryBound::blockOf(qint64(malloc_usable_size(block))))) {
            std::free(block);
            std::longjmp(self->m_over, 1);
        }
        block->next = self->m_first.next;
        block->previous = &self->m_first;
        self->m_first.next->previous = block;
        self->m_first.next = block;
        return block + 1;
    }
    static void deallocate(void* memory, void* pointer)
    {
        if (!pointer)
            return;
        auto* block = static_cast<Block*>(pointer) - 1;
        static_cast<ParserMemory*>(memory)->m_bound.give(MemoryBound::blockOf(qint64(malloc_usable_size(block))));
        release(block);
    }
    static void release(Block* block)
    {
        block->previous->next = block->next;
        block->next->previous = block->previous;
        std::free(block);
    }

    MemoryBound& m_bound;
    std::jmp_buf m_over;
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
    explicit SharedNames(MemoryBound& bound)
        : m_bound(bound)
    {}

    QString of(std::string_view utf8)
    {
        if (const auto found = m_kept.find(utf8); found != m_kept.end())
            return found->second;
        QString name = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        (void)m_bound.take(MemoryBound::dataOf(2 * (name.size() + 1)));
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
    MemoryBound& m_bound;
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_kept;
};

class Collector
{
public:
    Collector(
        const QString& text, const Utf8Text& source, QList<Element>& out, QList<Comment>& comments, MemoryBound& bound)
        : m_text(text)
        , m_source(source)
        , m_out(out)
        , m_comments(comments)
        , m_bound(bound)
        , m_names(bound)
    {}

    // Collects every element below `root`; false, with the lists left as they are, once they would
    // hold more than the bound. The tree is walked with a stack of its own, not by recursion: a
    // page may nest as deep as it likes.
    [[nodiscard]] bool collect(const GumboNode* root)
    {
        struct Frame
        {
            const GumboNode* node;
            unsigned next = 0; // the next child to visit
            qsizetype childrenEnd = -1; // where the children visited so far end
        };
        std::vector<Frame> stack;
        // The lists are taken at their size at once: a list grown step by step holds up to twice that.
        qsizetype elements = 0;
        qsizetype comments = 0;
        stack.push_back({root});
        while (!stack.empty()) {
            const GumboNode* node = stack.back().node;
            stack.pop_back();
            if (node->type == GUMBO_NODE_COMMENT)
                ++comments;
            if (const GumboVector* children = childrenOf(node)) {
                elements += node->type != GUMBO_NODE_DOCUMENT;
                for (unsigned i = 0; i < children->length; ++i)
                    stack.push_back({static_cast<const GumboNode*>(children->data[i])});
            }
        }
        if (!m_bound.take(MemoryBound::dataOf(qint64(sizeof(Element)) * elements) +
                          MemoryBound::dataOf(qint64(sizeof(Comment)) * comments) + m_text.size() / 8))
            return false;
        m_out.reserve(elements);
        m_comments.reserve(comments);
        m_seen.resize(size_t(m_text.size()) + 1);
        stack.push_back({root});
        while (!stack.empty()) {
            if (m_bound.over())
                return false;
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
        return !m_bound.over();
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
        const Span endTag = element.original_end_tag.length ? m_source.span(element.original_end_tag) : Span();
        // A second <html> or <body> tag gives the element the attributes it did not have, and a
        // body the parser implied (text in the head) takes its start tag from the first of them.
        bool merged = false;
        for (unsigned i = 0; i < element.attributes.length && !merged; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            const Span name = m_source.span(attribute->original_name);
            merged = name.isValid() && !(startTag.start <= name.start && name.start < startTag.end);
        }
        QList<Element> givers; // the written tags that gave it attributes, its own first
        if (merged || writtenAgain(element, startTag))
            givers = tagsThatGave(element, &startTag);
        // The parser may clone an element (misnested formatting tags): its tag stands once.
        if (startTag.isValid() && !m_seen[size_t(startTag.start)]) {
            m_seen[size_t(startTag.start)] = true;
            Element out;
            out.name = element.tag != GUMBO_TAG_UNKNOWN ? m_names.of(gumbo_normalized_tagname(element.tag))
                                                        : elementName(element);
            out.startTag = startTag;
            out.endTag = endTag;
            out.content = {startTag.end, endTag.isValid() ? endTag.start : std::max(startTag.end, childrenEnd)};
            bool written = true; // every name as the tokenizer reads the text, none glued
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                Attribute a;
                a.name = m_names.of(attribute->name);
                if (*attribute->value)
                    a.value = QString::fromUtf8(attribute->value);
                const Span name = m_source.span(attribute->original_name);
                if (name.isValid()) {
                    bool closed = false;
                    a.rawValue = valueAfter(m_text, name.end, &closed);
                    a.whole = {name.start, a.rawValue.end + (closed ? 1 : 0)};
                    // A name begins after a blank, a "/" or a quoted value: the library may leave a
                    // character out ("\0src" read as "src").
                    const QChar before = name.start > 0 ? m_text.at(name.start - 1) : QChar();
                    written = written && (isHtmlSpace(before) || before == u'/' || before == u'"' || before == u'\'') &&
                              readsAs(QStringView(m_text).sliced(name.start, name.end - name.start), a.name);
                }
                out.attributes.append(std::move(a));
            }
            if (!givers.isEmpty())
                out.attributes = readAgain(givers, out.attributes);
            else if (!written || out.attributes.size() > 1 ||
                     QStringView(m_text).sliced(startTag.start, startTag.end - startTag.start).contains(QChar(0)))
                readAsWritten(out); // one attribute read as written is as written, unless a NUL went missing
            (void)m_bound.take(MemoryBound::dataOf(qint64(sizeof(Attribute)) * out.attributes.size()));
            for (const Attribute& attribute : std::as_const(out.attributes))
                (void)m_bound.take(MemoryBound::dataOf(2 * (attribute.value.size() + 1) * !attribute.value.isEmpty()));
            m_out.append(std::move(out));
        }
        if (endTag.isValid())
            return endTag.end;
        return std::max(startTag.end, childrenEnd);
    }

    // Whether a name as written reads as `name` by the tokenizer's rules: ASCII capitals folded,
    // NUL read as U+FFFD, nothing else changed. The library, keeping no parse errors, drops a NUL
    // from a name and glues two names after a valueless repeat ("alt alt src=x" reads "altsrc").
    static bool readsAs(QStringView written, QStringView name)
    {
        if (written.size() != name.size())
            return false;
        for (qsizetype i = 0; i < written.size(); ++i) {
            char16_t c = written[i].unicode();
            c = c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c == 0 ? char16_t(0xFFFD) : c;
            if (c != name[i].unicode())
                return false;
        }
        return true;
    }

    // The element's own tag read again by the tokenizer's rules: where a name, its place or its
    // value's place differs from the library's, the attributes are those read again.
    void readAsWritten(Element& element) const
    {
        Element own = startTagAt(m_text, element.startTag.start, false);
        const auto same = [](const Attribute& a, const Attribute& b) {
            return a.name == b.name && a.whole.start == b.whole.start && a.rawValue.start == b.rawValue.start &&
                   a.rawValue.end == b.rawValue.end;
        };
        if (std::equal(element.attributes.cbegin(),
                       element.attributes.cend(),
                       own.attributes.cbegin(),
                       own.attributes.cend(),
                       same))
            return;
        QList<Element> tags;
        tags.append(std::move(own));
        element.attributes = readAgain(tags, element.attributes);
    }

    // Whether a tag of the element's name, <html> or <body>, stands in the text besides its own.
    bool writtenAgain(const GumboElement& element, Span own) const
    {
        // svg's or math's element of the name is theirs: no tag of the page's gives it anything.
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML ||
            (element.tag != GUMBO_TAG_HTML && element.tag != GUMBO_TAG_BODY))
            return false;
        const QString open = u'<' + elementName(element);
        qsizetype at = m_text.indexOf(open, 0, Qt::CaseInsensitive);
        if (at >= 0 && at == own.start)
            at = m_text.indexOf(open, at + 1, Qt::CaseInsensitive);
        return at >= 0;
    }

    // The written tags of the element's name that gave it attributes, in the order of the text, its
    // own first: read by the tokenizer's rules from its own on (from the start when the parser
    // implied it). A tag gave when the tree builder takes it (not in a template, not a <body> in a
    // select or beside a frameset, not an <html> in svg or math), also when the library dropped all
    // it read there as names the element had: a name it glued after a valueless repeat may be one
    // the element did not have. Where the library's tree takes a tag the reading passes over, an
    // attribute it gave standing there, the library is followed. An implied element's start tag is
    // the first that gave it an attribute.
    QList<Element> tagsThatGave(const GumboElement& element, Span* own) const
    {
        const QString name = elementName(element);
        const Span range{own->isValid() ? own->start : 0, m_text.size()};
        QList<Element> out = startTags(m_text, range, name, Listed::Taken);
        std::vector<qsizetype> given; // where the library's attributes stand
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            if (const Span place = m_source.span(attribute->original_name); place.isValid())
                given.push_back(place.start);
        }
        std::sort(given.begin(), given.end());
        const auto holds = [&given](const Element& tag) {
            const auto firstGiven = std::lower_bound(given.cbegin(), given.cend(), tag.startTag.start);
            return firstGiven != given.cend() && *firstGiven < tag.startTag.end;
        };
        const auto givenIn = [&given](const Element& tag) {
            return std::lower_bound(given.cbegin(), given.cend(), tag.startTag.end) -
                   std::lower_bound(given.cbegin(), given.cend(), tag.startTag.start);
        };
        qsizetype placed = 0; // the library's attributes that stand in a tag taken
        for (const Element& tag : std::as_const(out))
            placed += givenIn(tag);
        if (placed < qsizetype(given.size())) {
            QList<Element> taken;
            taken.swap(out);
            auto next = taken.cbegin();
            for (Element& tag : startTags(m_text, range, name)) {
                while (next != taken.cend() && next->startTag.start < tag.startTag.start)
                    ++next;
                if ((next != taken.cend() && next->startTag.start == tag.startTag.start) || holds(tag))
                    out.append(std::move(tag));
            }
        }
        for (auto tag = out.cbegin(); !own->isValid() && tag != out.cend(); ++tag)
            if (holds(*tag))
                *own = tag->startTag;
        if (!own->isValid())
            return {};
        // Tags before the implied element's first are not its.
        while (!out.isEmpty() && out.first().startTag.start < own->start)
            out.removeFirst();
        if (out.isEmpty() || out.first().startTag.start != own->start)
            out.prepend(startTagAt(m_text, own->start));
        return out;
    }

    // The attributes of the tags read again, each name once, the first written; each value the
    // library's where it read one at the same place, else as the tokenizer decodes it. An attribute
    // the library gave that stands in none of the tags is kept as the library read it.
    QList<Attribute> readAgain(QList<Element>& tags, const QList<Attribute>& read) const
    {
        QHash<qsizetype, QString> values; // the library's, by where each is written
        for (const Attribute& attribute : read)
            if (attribute.rawValue.isValid() && attribute.rawValue.end > attribute.rawValue.start)
                values.insert(attribute.rawValue.start, attribute.value);
        QList<Attribute> out;
        QSet<QString> names;
        const auto add = [&](Attribute attribute) {
            if (!names.contains(attribute.name)) {
                names.insert(attribute.name);
                out.append(std::move(attribute));
            }
        };
        const auto tagOf = [&tags](qsizetype at) -> qsizetype {
            const auto after =
                std::upper_bound(tags.cbegin(), tags.cend(), at, [](qsizetype position, const Element& e) {
                    return position < e.startTag.start;
                });
            if (at < 0 || after == tags.cbegin() || (after - 1)->startTag.end <= at)
                return -1;
            return after - 1 - tags.cbegin();
        };
        // A tag's attributes, each value the library's where it read one at the same place.
        const auto give = [&](Element& tag) {
            Element decoded; // the tag read with its values, for one the library did not read there
            for (Attribute& again : tag.attributes) {
                const Span raw = again.rawValue;
                if (const auto value = values.constFind(raw.start); raw.end > raw.start && value != values.cend()) {
                    again.value = *value;
                } else if (raw.end > raw.start && again.value.isEmpty()) {
                    if (!decoded.startTag.isValid())
                        decoded = startTagAt(m_text, tag.startTag.start);
                    for (const Attribute& withValue : std::as_const(decoded.attributes))
                        if (withValue.rawValue.start == raw.start)
                            again.value = withValue.value;
                }
                add(std::move(again));
            }
        };
        qsizetype next = 0; // the next tag to give its attributes
        for (const Attribute& attribute : read) {
            const qsizetype in = tagOf(attribute.whole.start);
            if (in < 0)
                add(attribute);
            for (; next <= in; ++next)
                give(tags[next]);
        }
        for (; next < tags.size(); ++next)
            give(tags[next]);
        return out;
    }

    const QString& m_text;
    const Utf8Text& m_source;
    QList<Element>& m_out;
    QList<Comment>& m_comments;
    MemoryBound& m_bound;
    std::vector<bool> m_seen; // by the start of each tag taken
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

namespace {

std::atomic<qint64> readings{0};

// The page read into the lists, or false, with them left as they are, when reading it would hold
// more than the bound the probe holds the library to.
bool readInto(
    const QString& text, Utf8Text& source, Doctype& doctype, QList<Element>& elements, QList<Comment>& comments)
{
    MemoryBound bound(qint64(ParseProbe::memoryLimitMegabytes) << 20);
    source.index();
    if (!bound.take(MemoryBound::dataOf(source.bytes.capacity()) + source.indexBytes()))
        return false;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // we do not read them; a broken page must not fill the memory with them
    ParserMemory memory(bound); // frees the parser's tree when the document has been read
    readings.fetch_add(1, std::memory_order_relaxed);
    const GumboOutput* output = memory.parse(options, source.bytes);
    if (!output)
        return false;
    const GumboDocument& document = output->document->v.document;
    doctype.present = document.has_doctype;
    doctype.name = QString::fromUtf8(document.name);
    doctype.publicId = QString::fromUtf8(document.public_identifier);
    doctype.systemId = QString::fromUtf8(document.system_identifier);
    if (!Collector(text, source, elements, comments, bound).collect(output->document))
        return false;
    std::sort(elements.begin(), elements.end(), [](const Element& a, const Element& b) {
        return a.startTag.start < b.startTag.start;
    });
    std::sort(comments.begin(), comments.end(), [](const Comment& a, const Comment& b) {
        return a.whole.start < b.whole.start;
    });
    return true;
}

// Pages whose reading here was refused for memory, by the hash of their bytes: a page is judged
// once, and judgePage says what a Document of the page says.
struct Refusals
{
    QMutex mutex;
    QHash<QByteArray, bool> fits;
};

Refusals& refusals()
{
    static Refusals all;
    return all;
}

constexpr qsizetype maxKeptRefusals = 64;

void keepFits(const QByteArray& key, bool fits)
{
    Refusals& all = refusals();
    const QMutexLocker lock(&all.mutex);
    if (all.fits.size() >= maxKeptRefusals)
        all.fits.clear();
    all.fits.insert(key, fits);
}

} // namespace

Document::Document(QString text, qsizetype writtenSize)
    : m_text(std::move(text))
{
    Utf8Text source(m_text);
    m_verdict = ParseProbe::judge(source.bytes, writtenSize);
    if (!m_verdict.read())
        return;
    const bool fits = readInto(m_text, source, m_doctype, m_elements, m_comments);
    keepFits(QCryptographicHash::hash(source.bytes, QCryptographicHash::Sha256), fits);
    if (!fits) {
        m_elements = {};
        m_comments = {};
        m_doctype = {};
        m_verdict.outcome = Verdict::Outcome::OutOfMemory;
        return;
    }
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
    const QByteArray bytes = Utf8Text(text).bytes;
    Verdict verdict = ParseProbe::judge(bytes, writtenSize);
    if (!verdict.read())
        return verdict;
    const QByteArray key = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    std::optional<bool> fits;
    {
        Refusals& all = refusals();
        const QMutexLocker lock(&all.mutex);
        if (const auto kept = all.fits.constFind(key); kept != all.fits.cend())
            fits = *kept;
    }
    // Read here once to know: the library's tree is as large here as in the probe, and what the
    // program reads of it comes on top.
    if (!fits)
        fits = !Document(text).refused();
    if (!*fits)
        verdict.outcome = Verdict::Outcome::OutOfMemory;
    return verdict;
}

qint64 readingsInThisProcess()
{
    return readings.load(std::memory_order_relaxed);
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
