#include "platform/html/Nesting.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <list>
#include <optional>
#include <vector>

namespace html {

namespace {

// What the parser's rules say of a tag name.
enum Kind : unsigned
{
    Void = 1u << 0, // never holds anything
    RawText = 1u << 1, // holds text up to its own end tag
    ClosesP = 1u << 2, // its start tag closes an open paragraph
    Special = 1u << 3, // the parser's "special" elements
    Boundary = 1u << 4, // ends the scope an end tag looks in
    Formatting = 1u << 5,
    Heading = 1u << 6,
    TablePart = 1u << 7, // caption, colgroup, tbody, thead, tfoot, tr, td, th
    Breakout = 1u << 8, // leaves svg or math content
    // As an svg or math element, taken by the parser for the HTML element of that name where it
    // decides its mode or scope: that ends the program on an assertion.
    HtmlNamed = 1u << 9,
};

const QHash<QString, unsigned>& kinds()
{
    static const QHash<QString, unsigned> table = [] {
        QHash<QString, unsigned> t;
        const auto add = [&t](unsigned kind, const char* names) {
            for (const QString& name : QString::fromLatin1(names).split(u' '))
                t[name] |= kind;
        };
        add(Void,
            "area base basefont bgsound br col embed frame hr img image input keygen link meta param source "
            "track wbr");
        add(RawText, "script style xmp iframe noembed noframes textarea title plaintext");
        add(ClosesP,
            "address article aside blockquote center details dialog dir div dl fieldset figcaption figure "
            "footer header hgroup main menu nav ol p search section summary ul h1 h2 h3 h4 h5 h6 pre "
            "listing form table hr xmp plaintext li dd dt");
        add(Special,
            "address applet area article aside base basefont bgsound blockquote body br button caption "
            "center col colgroup dd details dir div dl dt embed fieldset figcaption figure footer form "
            "frame frameset h1 h2 h3 h4 h5 h6 head header hgroup hr html iframe img input keygen li link "
            "listing main marquee menu meta nav noembed noframes noscript object ol p param plaintext pre "
            "script search section select source style summary table tbody td template textarea tfoot th "
            "thead title tr track ul wbr xmp");
        add(Boundary, "applet caption html table td th marquee object template");
        add(Formatting, "a b big code em font i nobr s small strike strong tt u");
        add(Heading, "h1 h2 h3 h4 h5 h6");
        add(HtmlNamed, "html head body frameset template table caption colgroup tbody thead tfoot tr td th select");
        add(TablePart, "caption colgroup tbody thead tfoot tr td th");
        add(Breakout,
            "b big blockquote body br center code dd div dl dt em embed h1 h2 h3 h4 h5 h6 head hr i img "
            "li listing menu meta nobr ol p pre ruby s small span strong strike sub sup table tt u ul var");
        return t;
    }();
    return table;
}

// In svg and math, the elements whose content is HTML again.
bool isIntegrationPoint(const QString& name)
{
    static const QStringList names = {QStringLiteral("foreignobject"),
                                      QStringLiteral("desc"),
                                      QStringLiteral("title"),
                                      QStringLiteral("mi"),
                                      QStringLiteral("mo"),
                                      QStringLiteral("mn"),
                                      QStringLiteral("ms"),
                                      QStringLiteral("mtext"),
                                      QStringLiteral("annotation-xml")};
    return names.contains(name);
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The end of a comment that starts at `at` ("<!--"), as the tokenizer ends it: at "-->" or
// "--!>", or at once for "<!-->" and "<!--->". `content` gets what it holds.
qsizetype commentEnd(QStringView text, qsizetype at, QStringView* content)
{
    const qsizetype from = at + 4;
    for (const QStringView shortEnd : {QStringView(u">"), QStringView(u"->")}) {
        if (text.mid(from).startsWith(shortEnd)) {
            *content = {};
            return from + shortEnd.size();
        }
    }
    const qsizetype plain = text.indexOf(u"-->", from);
    const qsizetype bang = text.indexOf(u"--!>", from);
    if (plain < 0 && bang < 0) {
        *content = text.mid(from);
        return text.size();
    }
    const bool plainFirst = bang < 0 || (plain >= 0 && plain < bang);
    const qsizetype close = plainFirst ? plain : bang;
    *content = text.mid(from, close - from);
    return close + (plainFirst ? 3 : 4);
}

// The tree builder's bookkeeping, reduced to what decides the depth: the stack of open elements,
// where elements of each kind stand in it, and the list of formatting elements the parser opens
// again after a block closed them (bounded by markers at cells, and three alike at most).
class DepthCount
{
public:
    // `stopAtForeign`: a page with svg or math the parser cannot read safely needs no more counting.
    DepthCount(qsizetype limit, bool stopAtForeign)
        : m_limit(limit)
        , m_stopAtForeign(stopAtForeign)
    {}

    qsizetype measure(QStringView text)
    {
        const qsizetype size = text.size();
        qsizetype textFrom = 0;
        for (qsizetype i = text.indexOf(u'<'); i >= 0 && i < size && !done(); i = text.indexOf(u'<', i)) {
            if (i > textFrom) {
                reconstruct(); // text reopens the formatting a block closed
                const QStringView run = text.mid(textFrom, i - textFrom);
                m_framesetOk = m_framesetOk && std::all_of(run.begin(), run.end(), isSpace);
            }
            const QChar next = i + 1 < size ? text[i + 1] : QChar();
            if (next == u'!' && text.mid(i).startsWith(u"<!--")) {
                QStringView content;
                i = commentEnd(text, i, &content);
                // Outlook reads the markup of a conditional comment: it is measured on its own.
                if (content.startsWith(u"[if", Qt::CaseInsensitive)) {
                    DepthCount inner(m_limit, m_stopAtForeign);
                    m_deepest = std::max(m_deepest, inner.measure(content));
                    m_unsafeForeign = m_unsafeForeign || inner.unsafeForeign();
                }
            } else if (next == u'!' || next == u'?') {
                i = skipTo(text, i + 2, u'>');
            } else if (next == u'/' && i + 2 < size && isAsciiLetter(text[i + 2])) {
                qsizetype at = i + 2;
                const QString name = tagName(text, at);
                Tag tag;
                i = readAttributes(text, at, &tag);
                if (i < 0)
                    break;
                end(name);
            } else if (next == u'/') {
                i = skipTo(text, i + 2, u'>');
            } else if (isAsciiLetter(next)) {
                qsizetype at = i + 1;
                Tag tag;
                tag.name = tagName(text, at);
                i = readAttributes(text, at, &tag);
                if (i < 0)
                    break; // a tag the text ends in is no tag
                if (start(tag) && !skipRawText(text, tag.name, &i))
                    break;
            } else {
                ++i;
                continue; // a "<" of the text
            }
            textFrom = i;
        }
        return std::min(m_deepest, m_limit + 1);
    }

    bool unsafeForeign() const { return m_unsafeForeign; }

private:
    struct Tag
    {
        QString name;
        QStringView attributes; // as written, for telling formatting elements alike
        bool selfClosing = false;
        bool fontBreaks = false; // a font with color, face or size leaves svg and math
        bool hiddenInput = false; // type=hidden
    };
    struct Reopened
    {
        QString name;
        QString signature; // name and attributes
        qsizetype open = -1; // where it stands in the stack; -1 when closed
        bool marker = false;
    };
    using Entry = std::list<Reopened>::iterator;
    struct Open
    {
        QString name;
        unsigned kind;
        bool foreign; // an svg or math element
        unsigned lists; // the position lists it stands in
        bool marker = false; // put a marker in the formatting list
        std::optional<Entry> entry; // its place in the formatting list
        bool formPointer = false; // the form the parser fills, of which it keeps one at a time
    };

    static qsizetype skipTo(QStringView text, qsizetype from, QChar c)
    {
        const qsizetype at = text.indexOf(c, from);
        return at < 0 ? text.size() : at + 1;
    }

    static QString tagName(QStringView text, qsizetype& at)
    {
        const qsizetype start = at;
        while (at < text.size() && !isSpace(text[at]) && text[at] != u'/' && text[at] != u'>')
            ++at;
        QString name = text.mid(start, at - start).toString();
        for (QChar& c : name)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
        return name;
    }

    // Just past the tag's ">", reading quoted values whole; -1 when the text ends first.
    static qsizetype readAttributes(QStringView text, qsizetype at, Tag* tag)
    {
        const qsizetype size = text.size();
        const qsizetype from = at;
        while (at < size) {
            const QChar c = text[at];
            if (isSpace(c)) {
                ++at;
            } else if (c == u'>') {
                tag->attributes = text.mid(from, at - from);
                return at + 1;
            } else if (c == u'/') {
                if (++at < size && text[at] == u'>') {
                    tag->selfClosing = true;
                    tag->attributes = text.mid(from, at - 1 - from);
                    return at + 1;
                }
            } else {
                const qsizetype nameStart = at++;
                while (at < size && !isSpace(text[at]) && text[at] != u'/' && text[at] != u'>' && text[at] != u'=')
                    ++at;
                const QStringView name = text.mid(nameStart, at - nameStart);
                for (const QStringView font : {QStringView(u"color"), QStringView(u"face"), QStringView(u"size")})
                    if (name.compare(font, Qt::CaseInsensitive) == 0)
                        tag->fontBreaks = true;
                qsizetype look = at;
                while (look < size && isSpace(text[look]))
                    ++look;
                if (look >= size || text[look] != u'=')
                    continue;
                at = look + 1;
                while (at < size && isSpace(text[at]))
                    ++at;
                qsizetype valueStart = at;
                qsizetype valueEnd = at;
                if (at < size && (text[at] == u'"' || text[at] == u'\'')) {
                    const qsizetype close = text.indexOf(text[at], at + 1);
                    if (close < 0)
                        return -1;
                    valueStart = at + 1;
                    valueEnd = close;
                    at = close + 1;
                } else {
                    while (at < size && !isSpace(text[at]) && text[at] != u'>')
                        ++at;
                    valueEnd = at;
                }
                if (name.compare(u"type", Qt::CaseInsensitive) == 0)
                    tag->hiddenInput =
                        text.mid(valueStart, valueEnd - valueStart).compare(u"hidden", Qt::CaseInsensitive) == 0;
            }
        }
        return -1;
    }

    // Past the text of a raw-text element up to its end tag; false when the rest of the page is
    // its text.
    static bool skipRawText(QStringView text, const QString& name, qsizetype* at)
    {
        if (name == u"plaintext")
            return false;
        for (qsizetype close = text.indexOf(u"</", *at); close >= 0; close = text.indexOf(u"</", close + 2)) {
            const qsizetype after = close + 2 + name.size();
            if (text.mid(close + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
                (after >= text.size() || isSpace(text[after]) || text[after] == u'/' || text[after] == u'>')) {
                *at = close;
                return true;
            }
        }
        return false;
    }

    static unsigned kindOf(const QString& name) { return kinds().value(name); }

    bool done() const { return m_deepest > m_limit || (m_stopAtForeign && m_unsafeForeign); }

    qsizetype last(const QString& name) const
    {
        const auto found = m_byName.constFind(name);
        return found == m_byName.cend() || found->empty() ? -1 : found->back();
    }

    static qsizetype top(const std::vector<qsizetype>& list) { return list.empty() ? -1 : list.back(); }

    // No element of the lists stands above `at`.
    static bool noneAbove(qsizetype at, std::initializer_list<const std::vector<qsizetype>*> lists)
    {
        return at >= 0 && std::all_of(lists.begin(), lists.end(), [at](const auto* list) { return top(*list) <= at; });
    }

    bool inForeign() const
    {
        return !m_open.empty() && m_open.back().foreign && !isIntegrationPoint(m_open.back().name);
    }

    // The position lists, in the order of the bits of Open::lists.
    std::array<std::vector<qsizetype>*, 8> positionLists()
    {
        return {
            &m_boundaries, &m_buttons, &m_lists, &m_tableScope, &m_specials, &m_listItemStops, &m_tableModes, &m_html};
    }

    // Which position lists an element stands in.
    static unsigned listsOf(const QString& name, unsigned kind, bool foreign)
    {
        const bool point = foreign && isIntegrationPoint(name);
        const bool special = foreign ? point : (kind & Special) != 0;
        const bool flags[] = {
            foreign ? point : (kind & Boundary) != 0,
            !foreign && name == u"button",
            !foreign && (name == u"ol" || name == u"ul"),
            !foreign && (name == u"html" || name == u"table" || name == u"template"),
            special,
            special && name != u"address" && name != u"div" && name != u"p",
            !foreign && ((kind & TablePart) || name == u"table" || name == u"template"),
            !foreign,
        };
        unsigned bits = 0;
        for (size_t i = 0; i < std::size(flags); ++i)
            bits |= flags[i] ? 1u << i : 0u;
        return bits;
    }

    void push(const QString& name, unsigned kind, bool foreign, bool marker = false)
    {
        const qsizetype at = qsizetype(m_open.size());
        const unsigned lists = listsOf(name, kind, foreign);
        m_open.push_back({name, kind, foreign, lists, marker, std::nullopt});
        m_byName[name].push_back(at);
        const auto positions = positionLists();
        for (size_t i = 0; i < positions.size(); ++i)
            if (lists & (1u << i))
                positions[i]->push_back(at);
        if (marker)
            m_formatting.push_back({QString(), QString(), -1, true});
        if ((kind & TablePart) || name == u"table")
            m_bodyMode = false;
        m_deepest = std::max(m_deepest, qsizetype(m_open.size()));
    }

    void pop()
    {
        Open& open = m_open.back();
        m_byName[open.name].pop_back();
        const auto positions = positionLists();
        for (size_t i = 0; i < positions.size(); ++i)
            if (open.lists & (1u << i))
                positions[i]->pop_back();
        if (open.entry)
            (*open.entry)->open = -1; // listed still: the next text opens it again
        if ((open.kind & TablePart) || open.name == u"table")
            m_bodyMode = false;
        if (open.marker) {
            // The formatting inside a cell ends with it.
            while (!m_formatting.empty()) {
                const bool marker = m_formatting.back().marker;
                forget(std::prev(m_formatting.end()));
                if (marker)
                    break;
            }
        }
        m_open.pop_back();
    }

    // In a sorted position list, the entry `from` becomes `to`; no entry lies between them.
    static void moveEntry(std::vector<qsizetype>& list, qsizetype from, qsizetype to)
    {
        const auto it = std::lower_bound(list.begin(), list.end(), from);
        if (it != list.end() && *it == from)
            *it = to;
    }

    // The elements at `at` and `at` + 1 change places, as the parser moves a formatting element
    // past a block.
    void swapUp(qsizetype at)
    {
        Open& low = m_open[size_t(at)];
        Open& high = m_open[size_t(at + 1)];
        const auto positions = positionLists();
        for (size_t i = 0; i < positions.size(); ++i) {
            const unsigned bit = 1u << i;
            if ((low.lists & bit) && !(high.lists & bit))
                moveEntry(*positions[i], at, at + 1);
            else if ((high.lists & bit) && !(low.lists & bit))
                moveEntry(*positions[i], at + 1, at);
        }
        if (low.name != high.name) {
            moveEntry(m_byName[low.name], at, at + 1);
            moveEntry(m_byName[high.name], at + 1, at);
        }
        std::swap(low, high);
        for (const qsizetype p : {at, at + 1})
            if (const Open& open = m_open[size_t(p)]; open.entry)
                (*open.entry)->open = p;
    }

    // The element at `at` leaves the stack; those above it move down one. It stays in the
    // formatting list, closed.
    void removeAt(qsizetype at)
    {
        const Open& gone = m_open[size_t(at)];
        if (gone.entry)
            (*gone.entry)->open = -1;
        auto& sameName = m_byName[gone.name];
        sameName.erase(std::lower_bound(sameName.begin(), sameName.end(), at));
        for (std::vector<qsizetype>* list : positionLists()) {
            auto it = std::lower_bound(list->begin(), list->end(), at);
            if (it != list->end() && *it == at)
                it = list->erase(it);
            for (; it != list->end(); ++it)
                --*it;
        }
        for (size_t p = size_t(at) + 1; p < m_open.size(); ++p) {
            const Open& open = m_open[p];
            moveEntry(m_byName[open.name], qsizetype(p), qsizetype(p) - 1);
            if (open.entry)
                (*open.entry)->open = qsizetype(p) - 1;
        }
        m_open.erase(m_open.begin() + at);
    }

    void popTo(qsizetype at)
    {
        while (qsizetype(m_open.size()) > at)
            pop();
    }

    void forget(Entry entry)
    {
        if (entry->open >= 0)
            m_open[size_t(entry->open)].entry.reset();
        m_formatting.erase(entry);
    }

    // The latest formatting element of that name since the last marker.
    std::optional<Entry> formattingEntry(const QString& name)
    {
        for (auto it = m_formatting.end(); it != m_formatting.begin();) {
            --it;
            if (it->marker)
                break;
            if (it->name == name)
                return it;
        }
        return std::nullopt;
    }

    void pushFormatting(const Tag& tag)
    {
        const QString signature = tag.name + u' ' + tag.attributes.trimmed().toString();
        int alike = 0;
        std::optional<Entry> earliest;
        for (auto it = m_formatting.end(); it != m_formatting.begin();) {
            --it;
            if (it->marker)
                break;
            if (it->signature == signature) {
                ++alike;
                earliest = it;
            }
        }
        if (alike >= 3)
            forget(*earliest);
        push(tag.name, kindOf(tag.name), false);
        m_formatting.push_back({tag.name, signature, qsizetype(m_open.size()) - 1, false});
        m_open.back().entry = std::prev(m_formatting.end());
    }

    // The formatting elements closed since the last marker, opened again in their order.
    void reconstruct()
    {
        auto it = m_formatting.end();
        while (it != m_formatting.begin() && !std::prev(it)->marker && std::prev(it)->open < 0)
            --it;
        for (; it != m_formatting.end() && m_deepest <= m_limit; ++it) {
            push(it->name, kindOf(it->name), false);
            it->open = qsizetype(m_open.size()) - 1;
            m_open.back().entry = it;
        }
    }

    // The parser's adoption agency, run for an end tag of a formatting element, or a start tag of
    // one that may not nest (a, nobr): with no block above it the element closes; otherwise the
    // blocks in between move out of it, the elements between it and the block close (up to three
    // formatting ones stay), and the element opens again inside the block, which leaves the tree
    // no deeper than before.
    void adopt(const QString& name)
    {
        for (int outer = 0; outer < 8; ++outer) {
            const std::optional<Entry> found = formattingEntry(name);
            if (!found)
                return;
            const Entry formatting = *found;
            const qsizetype at = formatting->open;
            if (at < 0) {
                forget(formatting);
                return;
            }
            if (!noneAbove(at, {&m_boundaries}))
                return;
            const auto above = std::upper_bound(m_specials.begin(), m_specials.end(), at);
            if (above == m_specials.end()) {
                popTo(at);
                forget(formatting);
                return;
            }
            qsizetype block = *above;
            std::optional<Entry> bookmark; // the kept formatting element nearest the block
            int inner = 0;
            for (qsizetype node = block - 1; node > at; --node) {
                Open& open = m_open[size_t(node)];
                if (++inner > 3 && open.entry)
                    forget(*open.entry);
                if (!open.entry) {
                    removeAt(node);
                    --block;
                } else if (!bookmark) {
                    bookmark = open.entry;
                }
            }
            for (qsizetype p = at; p < block; ++p)
                swapUp(p);
            if (bookmark)
                m_formatting.splice(std::next(*bookmark), m_formatting, formatting);
        }
    }

    // Where the form the parser fills stands; -1 when it is closed.
    qsizetype formPointerAt() const
    {
        const auto forms = m_byName.constFind(QStringLiteral("form"));
        if (forms == m_byName.cend())
            return -1;
        for (auto it = forms->rbegin(); it != forms->rend(); ++it)
            if (m_open[size_t(*it)].formPointer)
                return *it;
        return -1;
    }

    void closeParagraph()
    {
        const qsizetype p = last(QStringLiteral("p"));
        if (noneAbove(p, {&m_boundaries, &m_buttons}))
            popTo(p);
    }

    // The table, row or body the parser's table modes are in; -1 in a cell, a caption or outside tables.
    qsizetype tableInMode() const
    {
        const qsizetype mode = top(m_tableModes);
        if (mode < 0 || m_bodyMode)
            return -1;
        const QString& name = m_open[size_t(mode)].name;
        return name == u"td" || name == u"th" || name == u"caption" || name == u"template" ? -1 : mode;
    }

    // In a table's own markup or its caption, where the parser's table modes are at work.
    bool inTableMarkup() const
    {
        const qsizetype mode = top(m_tableModes);
        if (mode < 0 || m_bodyMode)
            return false;
        const QString& name = m_open[size_t(mode)].name;
        return name != u"td" && name != u"th" && name != u"template";
    }

    // A start tag; true when the element holds raw text.
    bool start(const Tag& tag)
    {
        const QString& name = tag.name;
        const unsigned kind = kindOf(name);
        if (inForeign()) {
            if (!((kind & Breakout) || (name == u"font" && tag.fontBreaks))) {
                if (!tag.selfClosing) {
                    m_unsafeForeign = m_unsafeForeign || (kind & HtmlNamed);
                    push(name, kind, true);
                }
                return false;
            }
            while (inForeign())
                pop();
        }
        // A frameset before any body markup replaces the body; after it only framesets nest.
        if (m_framesetMode) {
            if (name == u"frameset" && last(name) >= 0)
                push(name, kind, false);
            return name == u"noframes";
        }
        if (name == u"frameset") {
            if (m_framesetOk) {
                m_framesetMode = true;
                popTo(last(QStringLiteral("html")) + 1);
                push(name, kind, false);
            }
            return false;
        }
        m_framesetOk = m_framesetOk && !(endsFramesets(name) || (name == u"input" && !tag.hiddenInput));
        if (kind & TablePart) {
            startTablePart(name);
            return false;
        }
        if (name == u"table" && tableInMode() >= 0)
            popTo(last(QStringLiteral("table"))); // a table in a table's own markup ends that table
        const bool inTemplate = last(QStringLiteral("template")) >= 0;
        if (name == u"form" && m_formOpen && !inTemplate)
            return false; // the parser fills one form at a time and drops the tag of another
        if (name == u"li" || name == u"dd" || name == u"dt") {
            const qsizetype item =
                name == u"li" ? last(name) : std::max(last(QStringLiteral("dd")), last(QStringLiteral("dt")));
            if (noneAbove(item, {&m_listItemStops}))
                popTo(item);
        }
        if ((kind & ClosesP) && name != u"table") // without a DOCTYPE a table stays in its paragraph
            closeParagraph();
        if ((kind & Heading) && !m_open.empty() && (m_open.back().kind & Heading))
            pop();
        if ((name == u"option" || name == u"optgroup") && !m_open.empty() && m_open.back().name == u"option")
            pop();
        if (name == u"button" && noneAbove(last(name), {&m_boundaries}))
            popTo(last(name));
        if (name == u"nobr")
            reconstruct();
        if (name == u"a" && formattingEntry(name)) {
            adopt(name);
            // The link left in the list, if any, closes: links do not nest.
            if (const std::optional<Entry> left = formattingEntry(name)) {
                if ((*left)->open >= 0)
                    removeAt((*left)->open);
                forget(*left);
            }
        }
        if (name == u"nobr" && noneAbove(last(name), {&m_boundaries})) {
            adopt(name);
            reconstruct();
        }
        // The parser makes one <html>, a <head> only before anything else, one <body>.
        const bool onlyRoot = m_open.size() == size_t(last(QStringLiteral("html")) + 1);
        if (name == u"html" || (name == u"head" && !onlyRoot) || (name == u"body" && last(name) >= 0))
            return false;
        if (!(kind & Special) || reopensFormatting(name))
            reconstruct();
        if (kind & Void)
            return false;
        if (kind & RawText) {
            m_deepest = std::max(m_deepest, qsizetype(m_open.size()) + 1);
            return true;
        }
        if (kind & Formatting)
            pushFormatting(tag);
        else if (name == u"svg" || name == u"math") {
            if (!tag.selfClosing) {
                m_unsafeForeign = m_unsafeForeign || inTableMarkup();
                push(name, kind, true);
            }
        } else
            push(
                name, kind, false, name == u"applet" || name == u"marquee" || name == u"object" || name == u"template");
        if (name == u"form" && !inTemplate) {
            m_formOpen = true;
            m_open.back().formPointer = true;
        }
        return false;
    }

    // Start tags after which a frameset no longer replaces the body.
    static bool endsFramesets(const QString& name)
    {
        static const QStringList names = QString::fromLatin1("pre listing li dd dt button applet marquee object table "
                                                             "area br embed img image keygen wbr hr textarea xmp "
                                                             "iframe select body")
                                             .split(u' ');
        return names.contains(name);
    }

    // Special elements whose start tag still opens the closed formatting again first.
    static bool reopensFormatting(const QString& name)
    {
        static const QStringList names =
            QString::fromLatin1("applet marquee object select xmp button area br embed img keygen wbr "
                                "input")
                .split(u' ');
        return names.contains(name);
    }

    void startTablePart(const QString& name)
    {
        const qsizetype table = last(QStringLiteral("table"));
        if (table < 0 || !noneAbove(table, {&m_tableScope}) || m_bodyMode)
            return; // outside a table's modes the parser drops these tags
        const auto inTable = [this](const QString& part) {
            const qsizetype at = last(part);
            return noneAbove(at, {&m_tableScope}) ? at : -1;
        };
        const qsizetype cell = std::max(inTable(QStringLiteral("td")), inTable(QStringLiteral("th")));
        const qsizetype section = std::max(
            {inTable(QStringLiteral("tbody")), inTable(QStringLiteral("thead")), inTable(QStringLiteral("tfoot"))});
        // A cell or row without its row or body gets one from the parser.
        const auto implied = [this](const char* part) {
            push(QLatin1String(part), kindOf(QLatin1String(part)), false);
        };
        if (name == u"td" || name == u"th") {
            const qsizetype row = inTable(QStringLiteral("tr"));
            if (cell >= 0)
                popTo(cell);
            else if (row >= 0)
                popTo(row + 1);
            if (row < 0) {
                popTo(section >= 0 ? section + 1 : table + 1);
                if (section < 0)
                    implied("tbody");
                implied("tr");
            }
        } else if (name == u"tr") {
            popTo(section >= 0 ? section + 1 : table + 1);
            if (section < 0)
                implied("tbody");
        } else {
            popTo(table + 1);
        }
        push(name, kindOf(name), false, name == u"td" || name == u"th" || name == u"caption");
    }

    void end(const QString& name)
    {
        const qsizetype open = last(name);
        if (inForeign() && open > top(m_html)) {
            popTo(open);
            return;
        }
        const unsigned kind = kindOf(name);
        if (m_framesetMode) {
            if (name == u"frameset" && !m_open.empty() && m_open.back().name == name)
                pop();
            return;
        }
        if (name == u"body" || name == u"html") {
            // Both stay open to the end; what follows is read as body markup, even inside a table.
            m_bodyMode = true;
        } else if (name == u"form") {
            if (last(QStringLiteral("template")) >= 0) {
                if (noneAbove(open, {&m_boundaries}))
                    popTo(open);
            } else if (m_formOpen) {
                m_formOpen = false;
                // The parser takes its form out of the stack alone: what it holds stays open.
                const qsizetype form = formPointerAt();
                if (noneAbove(form, {&m_boundaries}))
                    removeAt(form);
            }
        } else if (name == u"p") {
            if (noneAbove(open, {&m_boundaries, &m_buttons}))
                popTo(open);
        } else if (name == u"li") {
            if (noneAbove(open, {&m_boundaries, &m_lists}))
                popTo(open);
        } else if (kind & Heading) {
            qsizetype heading = -1;
            for (const char* h : {"h1", "h2", "h3", "h4", "h5", "h6"})
                heading = std::max(heading, last(QLatin1String(h)));
            if (noneAbove(heading, {&m_boundaries}))
                popTo(heading);
        } else if ((kind & TablePart) || name == u"table") {
            if (!m_bodyMode && noneAbove(open, {&m_tableScope}))
                popTo(open);
        } else if ((kind & Formatting) && formattingEntry(name)) {
            adopt(name);
        } else if ((kind & Special) && !(kind & Formatting)) {
            if (noneAbove(open, {&m_boundaries}))
                popTo(open);
        } else if (noneAbove(open, {&m_specials})) {
            popTo(open);
        }
    }

    qsizetype m_limit;
    bool m_stopAtForeign;
    qsizetype m_deepest = 0;
    std::vector<Open> m_open;
    QHash<QString, std::vector<qsizetype>> m_byName;
    // Where the open elements of each kind stand, the latest last.
    std::vector<qsizetype> m_boundaries;
    std::vector<qsizetype> m_buttons;
    std::vector<qsizetype> m_lists;
    std::vector<qsizetype> m_tableScope;
    std::vector<qsizetype> m_specials;
    std::vector<qsizetype> m_listItemStops;
    std::vector<qsizetype> m_tableModes;
    std::vector<qsizetype> m_html;
    std::list<Reopened> m_formatting;
    bool m_bodyMode = false; // after </body> or </html>: table markup is body markup until a table resets it
    bool m_framesetOk = true; // a frameset may still replace the body
    bool m_framesetMode = false;
    bool m_unsafeForeign = false;
    bool m_formOpen = false; // the parser's form pointer is set, on the stack or not
};

} // namespace

qsizetype nestingDepth(QStringView text, qsizetype limit)
{
    return DepthCount(limit, false).measure(text);
}

Refusal refusal(QStringView text, qsizetype limit)
{
    DepthCount count(limit, true);
    if (count.measure(text) > limit)
        return Refusal::TooDeep;
    return count.unsafeForeign() ? Refusal::UnsafeForeign : Refusal::None;
}

QString refusalReason(Refusal refusal, qsizetype limit)
{
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::TooDeep:
        return QStringLiteral("nests its elements deeper than %1 levels").arg(limit);
    case Refusal::UnsafeForeign:
        return QStringLiteral("has svg or math markup that the HTML reader cannot read safely (svg or math in a "
                              "table outside its cells, or holding elements named as table, select or page parts)");
    }
    return {};
}

} // namespace html
