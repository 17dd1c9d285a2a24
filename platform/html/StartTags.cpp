#include "platform/html/StartTags.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>
#include <gumbo.h>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace html {

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Whether a name as written reads as `lower` (lower-case ASCII): ASCII capitals fold, nothing else.
bool readsAs(QStringView written, QStringView lower)
{
    if (written.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const char16_t c = written[i].unicode();
        if ((c >= u'A' && c <= u'Z' ? c + 0x20 : c) != lower[i].unicode())
            return false;
    }
    return true;
}

// A name as the tokenizer keeps it: ASCII capitals made small, and nothing else (a Kelvin sign is
// no "k"); NUL read as U+FFFD.
QString tokenizerName(QStringView written)
{
    QString name = written.toString();
    for (QChar& c : name) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 0x20);
        else if (c == u'\0')
            c = QChar(0xFFFD);
    }
    return name;
}

bool needsDecoding(QStringView value)
{
    return value.contains(u'&') || value.contains(u'\0') || value.contains(u'\r');
}

// Values as the tokenizer reads them: character references (every named one, numeric ones with or
// without ";", 128-159 read as Windows-1252), NUL and line ends. The library's own tokenizer does
// it, in this process, on a page of one paragraph for each value, the value alone in its start
// tag: that page reaches nothing of the library but its tokenizer's attribute states and a flat
// tree. A quote in a value goes in as "&quot;", which reads as the quote and ends no reference
// that the quote would not. No parse error is kept: each NUL is one.
QStringList decodedAll(const QList<QStringView>& values)
{
    QByteArray page;
    for (const QStringView value : values)
        page += "<p a=\"" + value.toString().replace(u'"', QStringLiteral("&quot;")).toUtf8() + "\">";
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, page.constData(), size_t(page.size()));
    QStringList out;
    if (!output)
        return out;
    const auto children = [](const GumboNode* node) { return node->v.element.children; };
    for (unsigned i = 0; i < children(output->root).length; ++i) {
        const auto* body = static_cast<const GumboNode*>(children(output->root).data[i]);
        if (body->type != GUMBO_NODE_ELEMENT || body->v.element.tag != GUMBO_TAG_BODY)
            continue;
        for (unsigned k = 0; k < children(body).length; ++k) {
            const auto* p = static_cast<const GumboNode*>(children(body).data[k]);
            if (p->type != GUMBO_NODE_ELEMENT || p->v.element.tag != GUMBO_TAG_P)
                continue;
            const GumboAttribute* attribute = gumbo_get_attribute(&p->v.element.attributes, "a");
            out.append(attribute ? QString::fromUtf8(attribute->value) : QString());
        }
    }
    gumbo_destroy_output(&options, output);
    return out;
}

// Values waiting to be decoded go to the library together, up to these: a parse costs far more
// than a value, and its tree is held only for the values it reads.
constexpr qsizetype decodeBatchValues = 1024;
constexpr qsizetype decodeBatchCharacters = 64 * 1024;

// The little of the tree builder that the tokenizer's reading depends on: whether the current node
// is an HTML element (CDATA sections are read only in svg and math; there no element's text is raw
// or RCDATA), which start tags leave that content (the HTML tags that break out of it, and those at
// an integration point), how an end tag closes elements around it, the HTML names it changes (an
// "image" is an "img"), and the tags it passes over: the insertion modes of tables, select,
// template and frameset decide which tags open an element there, at an integration point inside
// them too, and a tag passed over opens no raw text. The open elements are kept as the tree keeps
// them, closely enough for that: each a name and a namespace, found again by name, so that each
// tag costs the same however deep the page.
class OpenElements
{
public:
    enum class Text
    {
        Markup, // its content is read as markup
        Raw, // style, textarea, title, ...: text up to its own end tag
        Script,
        Plain, // plaintext: text to the end
    };

    struct StartTag
    {
        QStringView name; // lower case
        bool selfClosing = false;
        bool fontBreaks = false; // a <font> with color, face or size
        bool htmlAnnotation = false; // an encoding of text/html or application/xhtml+xml
        bool hiddenInput = false; // an <input type=hidden>
    };

    // What the tree builder made of a start tag.
    struct Taken
    {
        Text read = Text::Markup; // how its content reads
        bool listed = true; // false when it passed the tag over
        bool replacesBody = false; // a frameset: the elements of the body leave the tree
    };

    // The start tag given to the tree builder; `name` becomes the element's name as the tree has it.
    Taken start(const StartTag& tag, QString& name)
    {
        m_bodyStarted = m_bodyStarted || !in(tag.name,
                                             {u"html",
                                              u"head",
                                              u"base",
                                              u"basefont",
                                              u"bgsound",
                                              u"link",
                                              u"meta",
                                              u"noframes",
                                              u"noscript",
                                              u"script",
                                              u"style",
                                              u"template",
                                              u"title",
                                              u"frameset"});
        while (!isEmpty() && !htmlRules(tag.name)) {
            if (!breaksOut(tag)) {
                // A child of the foreign element, in its namespace; no text of it is raw. An <html>
                // there is theirs: it gives the page's html element nothing.
                if (!tag.selfClosing)
                    push(tag.name, top().ns, tag.htmlAnnotation);
                return {Text::Markup, tag.name != u"html"};
            }
            // Back to the nearest HTML element or integration point, which then reads the tag.
            popTo(std::max(last(m_html), last(m_integrationPoints)) + 1);
        }
        if (tag.name == u"image")
            name = QStringLiteral("img");
        const QStringView html(name);
        // Each turn either takes the tag or closes an element (or leaves a template's first mode),
        // so a tag takes a few turns at most.
        for (;;) {
            if (const std::optional<Taken> taken = startIn(mode(), tag, html))
                return *taken;
        }
    }

    // An end tag given to the tree builder (not one that ends a raw text element, which the
    // tokenizer reads with the text).
    void end(QStringView name)
    {
        if (isEmpty())
            return;
        if (top().ns != Ns::Html) {
            // The nearest foreign element of the name above every HTML element; else the tag is read
            // as an HTML end tag, the foreign elements still open.
            const int id = idOf(name);
            if (id >= 0 && id < m_foreignByName.size()) {
                const qsizetype at = last(m_foreignByName[id]);
                if (at >= 0 && at > last(m_html)) {
                    popTo(at);
                    return;
                }
            }
        }
        if (name == u"template") {
            // In every mode but a frameset's.
            if (!m_framesetSeen)
                popTo(last(m_templates));
            return;
        }
        while (!endIn(mode(), name)) {
        }
    }

    // Text outside markup: any but blanks and NUL opens the body and ends the frameset's chance.
    void text(QStringView written)
    {
        if (!m_framesetOk)
            return;
        for (const QChar c : written)
            if (!isSpace(c) && c != u'\0')
                m_framesetOk = false;
        m_bodyStarted = m_bodyStarted || !m_framesetOk;
    }
    bool framesetOk() const { return m_framesetOk; }
    // Whether a tag or text has opened the body, implied or written.
    bool bodyStarted() const { return m_bodyStarted; }

    // Whether the tokenizer reads CDATA sections: the current node is not an HTML element.
    bool foreign() const { return !isEmpty() && top().ns != Ns::Html; }

private:
    // The insertion modes that change what a tag does, as the open elements give them; the modes
    // before the body and after it read tags as the body does.
    enum class Mode : quint8
    {
        Body,
        Table,
        TableBody,
        Row,
        Cell,
        Caption,
        ColumnGroup,
        Select,
        SelectInTable,
        Template, // a template before its first tag
        Frameset,
        AfterFrameset,
    };

    Mode mode() const
    {
        if (m_framesetSeen)
            return m_framesets.isEmpty() ? Mode::AfterFrameset : Mode::Frameset;
        const qsizetype at = last(m_modeElements);
        if (at < 0)
            return Mode::Body;
        const Entry& entry = m_stack[at];
        const QStringView name(m_names[entry.id]);
        if (name == u"select")
            return entry.selectInTable ? Mode::SelectInTable : Mode::Select;
        if (name == u"template")
            return entry.templateMode;
        if (name == u"td" || name == u"th")
            return Mode::Cell;
        if (name == u"tr")
            return Mode::Row;
        if (name == u"tbody" || name == u"thead" || name == u"tfoot")
            return Mode::TableBody;
        if (name == u"caption")
            return Mode::Caption;
        if (name == u"colgroup")
            return Mode::ColumnGroup;
        return Mode::Table;
    }

    static bool tableStructure(QStringView name)
    {
        return in(name, {u"caption", u"col", u"colgroup", u"tbody", u"td", u"tfoot", u"th", u"thead", u"tr"});
    }

    // A start tag in the body's rules: where the body reads it, and a table's "anything else".
    Taken inBody(const StartTag& tag, QStringView html)
    {
        if (html == u"svg" || html == u"math") {
            if (!tag.selfClosing)
                push(html, html == u"svg" ? Ns::Svg : Ns::MathMl, tag.htmlAnnotation);
            return {};
        }
        // The parts of a table outside one, and a frame outside a frameset, open nothing.
        if (tableStructure(html) || html == u"frame")
            return {Text::Markup, false};
        const bool inTemplate = !m_templates.isEmpty();
        if (html == u"html")
            return {Text::Markup, !inTemplate};
        if (html == u"body") {
            if (inTemplate)
                return {Text::Markup, false};
            m_framesetOk = false;
            return {};
        }
        if (html == u"frameset") {
            if (!m_framesetOk || inTemplate)
                return {Text::Markup, false};
            // It takes the body's place: every element open closes.
            popTo(0);
            push(html, Ns::Html);
            m_framesetSeen = true;
            return {Text::Markup, true, true};
        }
        // A second form, while the first has not ended, opens nothing outside a template.
        if (html == u"form" && m_formOpen && !inTemplate)
            return {Text::Markup, false};
        m_formOpen = m_formOpen || (html == u"form" && !inTemplate);
        const Info& info = infoOf(html);
        if (info.endsFramesetOk && !(html == u"input" && tag.hiddenInput))
            m_framesetOk = false;
        if (info.closesP)
            closeP();
        if (html == u"li") {
            popTo(inScope(u"li", m_listMarkers));
        } else if (html == u"dd" || html == u"dt") {
            popTo(std::max(inScope(u"dd", {}), inScope(u"dt", {})));
        } else if (info.heading && !isEmpty() && top().ns == Ns::Html && infoOf(top().id).heading) {
            popTo(size() - 1);
        } else if ((html == u"option" || html == u"optgroup") && topIs(u"option")) {
            popTo(size() - 1);
        }
        if (html == u"script")
            return {Text::Script};
        if (html == u"plaintext")
            return {Text::Plain};
        if (info.raw)
            return {Text::Raw};
        // A select opened where a table's part reads tags reads a table's tags too.
        const bool selectInTable = html == u"select" && mode() != Mode::Body && mode() != Mode::Template;
        if (!info.notPushed)
            push(html, Ns::Html);
        if (selectInTable)
            m_stack.last().selectInTable = true;
        return {};
    }

    // A start tag in a mode other than the body's; nothing when the tree builder reads it again.
    std::optional<Taken> startIn(Mode mode, const StartTag& tag, QStringView html)
    {
        const Taken passed{Text::Markup, false};
        switch (mode) {
        case Mode::Body:
            return inBody(tag, html);
        case Mode::Frameset:
        case Mode::AfterFrameset:
            if (html == u"html")
                return Taken{};
            if (html == u"noframes")
                return Taken{Text::Raw};
            if (mode == Mode::Frameset && html == u"frameset")
                push(html, Ns::Html);
            if (mode == Mode::Frameset && (html == u"frameset" || html == u"frame"))
                return Taken{};
            return passed;
        case Mode::Template:
            if (in(html, {u"caption", u"colgroup", u"tbody", u"tfoot", u"thead"}))
                setTemplateMode(Mode::Table);
            else if (html == u"col")
                setTemplateMode(Mode::ColumnGroup);
            else if (html == u"tr")
                setTemplateMode(Mode::TableBody);
            else if (html == u"td" || html == u"th")
                setTemplateMode(Mode::Row);
            else if (!in(html,
                         {u"base",
                          u"basefont",
                          u"bgsound",
                          u"link",
                          u"meta",
                          u"noframes",
                          u"script",
                          u"style",
                          u"template",
                          u"title"}))
                setTemplateMode(Mode::Body);
            else
                return inBody(tag, html);
            return std::nullopt;
        case Mode::SelectInTable:
            if (in(html, {u"caption", u"table", u"tbody", u"tfoot", u"thead", u"tr", u"td", u"th"})) {
                popTo(nearestHtml(u"select"));
                return std::nullopt;
            }
            [[fallthrough]];
        case Mode::Select:
            if (html == u"html" || html == u"script" || html == u"template")
                return inBody(tag, html);
            if (html == u"option" || html == u"optgroup") {
                if (topIs(u"option"))
                    popTo(size() - 1);
                if (html == u"optgroup" && topIs(u"optgroup"))
                    popTo(size() - 1);
                push(html, Ns::Html);
                return Taken{};
            }
            if (html == u"select" || html == u"input" || html == u"keygen" || html == u"textarea") {
                popTo(nearestHtml(u"select"));
                if (html == u"select")
                    return passed; // read as its end tag
                return std::nullopt;
            }
            return passed;
        case Mode::Caption:
        case Mode::Cell:
            if (!tableStructure(html))
                return inBody(tag, html);
            if (mode == Mode::Caption)
                return closeOr(inTableScope(u"caption"), passed);
            return closeOr(std::max(inTableScope(u"td"), inTableScope(u"th")), passed);
        case Mode::ColumnGroup:
            if (html == u"html" || html == u"template")
                return inBody(tag, html);
            if (html == u"col")
                return Taken{};
            if (!topIs(u"colgroup"))
                return passed;
            popTo(size() - 1);
            return std::nullopt;
        case Mode::Row:
            if (html == u"td" || html == u"th") {
                clearTo({u"tr"});
                push(html, Ns::Html);
                return Taken{};
            }
            if (tableStructure(html) || html == u"table") {
                const qsizetype row = inTableScope(u"tr");
                if (row < 0)
                    return passed;
                clearTo({u"tr"});
                popTo(size() - 1);
                return std::nullopt;
            }
            return inTable(tag, html);
        case Mode::TableBody:
            if (html == u"tr" || html == u"td" || html == u"th") {
                clearTo({u"tbody", u"tfoot", u"thead"});
                push(u"tr", Ns::Html);
                if (html != u"tr")
                    return std::nullopt;
                return Taken{};
            }
            if (tableStructure(html) || html == u"table") {
                if (std::max({inTableScope(u"tbody"), inTableScope(u"thead"), inTableScope(u"tfoot")}) < 0)
                    return passed;
                clearTo({u"tbody", u"tfoot", u"thead"});
                popTo(size() - 1);
                return std::nullopt;
            }
            return inTable(tag, html);
        case Mode::Table:
            return inTable(tag, html);
        }
        return passed;
    }

    // A start tag in the table's rules; what a table does not take, the body does.
    std::optional<Taken> inTable(const StartTag& tag, QStringView html)
    {
        if (html == u"caption" || html == u"colgroup" || html == u"tbody" || html == u"tfoot" || html == u"thead") {
            clearTo({u"table"});
            push(html, Ns::Html);
            return Taken{};
        }
        if (html == u"col" || html == u"tr" || html == u"td" || html == u"th") {
            clearTo({u"table"});
            push(html == u"col" ? u"colgroup" : u"tbody", Ns::Html);
            return std::nullopt;
        }
        if (html == u"table")
            return closeOr(inTableScope(u"table"), Taken{Text::Markup, false});
        if (html == u"input" && tag.hiddenInput)
            return Taken{};
        if (html == u"form") {
            if (m_formOpen || !m_templates.isEmpty())
                return Taken{Text::Markup, false};
            m_formOpen = true;
            return Taken{}; // opened and closed at once
        }
        return inBody(tag, html);
    }

    // Closes the elements from `at` on for the tag to be read again, or, with none, `otherwise`.
    std::optional<Taken> closeOr(qsizetype at, Taken otherwise)
    {
        if (at < 0)
            return otherwise;
        popTo(at);
        return std::nullopt;
    }

    // An end tag in a mode; false when the tree builder reads it again in the mode it leaves for.
    bool endIn(Mode mode, QStringView name)
    {
        const bool tablePart = infoOf(name).tablePart;
        switch (mode) {
        case Mode::Body:
            endInBody(name);
            return true;
        case Mode::Frameset:
            if (name == u"frameset")
                popTo(last(m_framesets));
            return true;
        case Mode::AfterFrameset:
        case Mode::Template:
            return true;
        case Mode::SelectInTable:
            if (tablePart && name != u"colgroup") {
                if (inTableScope(name) < 0)
                    return true;
                popTo(nearestHtml(u"select"));
                return false;
            }
            [[fallthrough]];
        case Mode::Select:
            if (name == u"optgroup") {
                if (topIs(u"option") && size() > 1 && isHtml(size() - 2, u"optgroup"))
                    popTo(size() - 1);
                if (topIs(u"optgroup"))
                    popTo(size() - 1);
            } else if (name == u"option") {
                if (topIs(u"option"))
                    popTo(size() - 1);
            } else if (name == u"select") {
                popTo(nearestHtml(u"select"));
            }
            return true;
        case Mode::Caption:
            if (name == u"caption" || name == u"table") {
                const qsizetype caption = inTableScope(u"caption");
                popTo(caption);
                return name == u"caption" || caption < 0;
            }
            if (tablePart || in(name, {u"body", u"col", u"colgroup", u"html"}))
                return true;
            endInBody(name);
            return true;
        case Mode::Cell:
            if (name == u"td" || name == u"th") {
                popTo(inTableScope(name));
                return true;
            }
            if (in(name, {u"table", u"tbody", u"tfoot", u"thead", u"tr"})) {
                if (inTableScope(name) < 0)
                    return true;
                popTo(std::max(inTableScope(u"td"), inTableScope(u"th")));
                return false;
            }
            if (tablePart || in(name, {u"body", u"col", u"colgroup", u"html"}))
                return true;
            endInBody(name);
            return true;
        case Mode::ColumnGroup:
            if (name == u"col")
                return true;
            if (!topIs(u"colgroup"))
                return true;
            popTo(size() - 1);
            return name == u"colgroup";
        case Mode::Row:
            if (name == u"tr" || name == u"table" || name == u"tbody" || name == u"tfoot" || name == u"thead") {
                if (inTableScope(name) < 0 || inTableScope(u"tr") < 0)
                    return true;
                clearTo({u"tr"});
                popTo(size() - 1);
                return name == u"tr";
            }
            if (tablePart || in(name, {u"body", u"col", u"colgroup", u"html"}))
                return true;
            return endInTable(name);
        case Mode::TableBody:
            if (name == u"tbody" || name == u"tfoot" || name == u"thead" || name == u"table") {
                const qsizetype body =
                    name == u"table"
                        ? std::max({inTableScope(u"tbody"), inTableScope(u"thead"), inTableScope(u"tfoot")})
                        : inTableScope(name);
                if (body < 0)
                    return true;
                clearTo({u"tbody", u"tfoot", u"thead"});
                popTo(size() - 1);
                return name != u"table";
            }
            if (tablePart || in(name, {u"body", u"col", u"colgroup", u"html"}))
                return true;
            return endInTable(name);
        case Mode::Table:
            return endInTable(name);
        }
        return true;
    }

    bool endInTable(QStringView name)
    {
        if (name == u"table")
            popTo(inTableScope(u"table"));
        else if (!infoOf(name).tablePart && !in(name, {u"body", u"col", u"colgroup", u"html"}))
            endInBody(name);
        return true;
    }

    void endInBody(QStringView name)
    {
        const Info& info = infoOf(name);
        if (name == u"form" && m_templates.isEmpty()) {
            // The form leaves the open elements wherever it stands; one under others is kept here,
            // as this index takes elements off its top only.
            m_formOpen = false;
            if (topIs(u"form"))
                popTo(size() - 1);
        } else if (name == u"p") {
            popTo(inScope(u"p", m_buttonMarkers));
        } else if (name == u"li") {
            popTo(inScope(u"li", m_listMarkers));
        } else if (info.heading) {
            qsizetype nearest = -1;
            for (const char16_t* heading : {u"h1", u"h2", u"h3", u"h4", u"h5", u"h6"})
                nearest = std::max(nearest, inScope(heading, {}));
            popTo(nearest);
        } else if (info.tablePart) {
            popTo(inTableScope(name));
        } else if (info.scoped) {
            popTo(inScope(name, {}));
        } else if (info.formatting) {
            // The adoption agency, for what it leaves on top: with no special element above the
            // formatting element, the elements down to it close; with some, it moves above each in
            // turn (eight turns at most) and then closes with all above the last.
            const qsizetype at = inScope(name, {});
            const qsizetype specials = m_special.cend() - std::upper_bound(m_special.cbegin(), m_special.cend(), at);
            if (at >= 0 && specials == 0)
                popTo(at);
            else if (at >= 0 && specials < 8)
                popTo(last(m_special) + 1);
        } else if (!info.notPushed) {
            // Any other end tag: the nearest element of its name, unless a special element is nearer.
            const qsizetype at = nearestHtml(name);
            if (at >= 0 && at >= last(m_special))
                popTo(at);
        }
    }
    enum class Ns : quint8
    {
        Html,
        Svg,
        MathMl,
    };

    // What the tree builder does with an HTML element of a name.
    struct Info
    {
        bool notPushed = false; // void, or one the tree opens once (html, head, body)
        bool raw = false;
        bool special = false;
        bool scopeMarker = false; // ends the default scope
        bool tableMarker = false; // ends the table scope
        bool closesP = false;
        bool heading = false;
        bool scoped = false; // its end tag closes it when it is in scope
        bool tablePart = false; // its end tag closes it when it is in table scope
        bool breaksOut = false; // a start tag of it leaves svg and math
        bool formatting = false;
        bool endsFramesetOk = false; // the body takes it as content: no frameset after it
        bool setsMode = false; // an element that gives the insertion mode while open
    };

    struct Entry
    {
        int id;
        Ns ns;
        bool integrationPoint;
        bool selectInTable = false; // a select opened in a table's part
        Mode templateMode = Mode::Template; // a template's mode for what it holds
    };

    static bool in(QStringView name, std::initializer_list<const char16_t*> names)
    {
        for (const char16_t* one : names)
            if (name == one)
                return true;
        return false;
    }

    static Info describe(QStringView name)
    {
        Info info;
        info.notPushed =
            in(name, {u"area",  u"base", u"basefont", u"bgsound", u"br",   u"col",      u"embed",  u"frame",
                      u"hr",    u"img",  u"input",    u"keygen",  u"link", u"meta",     u"param",  u"source",
                      u"track", u"wbr",  u"html",     u"head",    u"body", u"frameset", u"isindex"});
        info.raw = in(name, {u"style", u"xmp", u"iframe", u"noembed", u"noframes", u"textarea", u"title"});
        info.heading = in(name, {u"h1", u"h2", u"h3", u"h4", u"h5", u"h6"});
        info.tableMarker = in(name, {u"html", u"table", u"template"});
        info.scopeMarker = info.tableMarker || in(name, {u"applet", u"caption", u"td", u"th", u"marquee", u"object"});
        info.tablePart = in(name, {u"table", u"tbody", u"thead", u"tfoot", u"tr", u"td", u"th", u"caption"});
        info.closesP =
            info.heading ||
            in(name, {u"address", u"article", u"aside", u"blockquote", u"center",     u"details", u"dialog",
                      u"dir",     u"div",     u"dl",    u"fieldset",   u"figcaption", u"figure",  u"footer",
                      u"header",  u"hgroup",  u"main",  u"menu",       u"nav",        u"ol",      u"p",
                      u"section", u"summary", u"ul",    u"pre",        u"listing",    u"form",    u"plaintext",
                      u"table",   u"hr",      u"xmp",   u"li",         u"dd",         u"dt"});
        info.scoped = info.closesP || in(name, {u"applet", u"marquee", u"object", u"button"});
        info.special = info.scopeMarker || info.closesP || info.tablePart ||
                       in(name, {u"area",     u"base",   u"basefont", u"bgsound",  u"body",     u"br",
                                 u"button",   u"col",    u"colgroup", u"menuitem", u"embed",    u"frame",
                                 u"frameset", u"head",   u"iframe",   u"img",      u"input",    u"isindex",
                                 u"link",     u"meta",   u"noembed",  u"noframes", u"noscript", u"param",
                                 u"script",   u"select", u"style",    u"textarea", u"title",    u"wbr"});
        info.breaksOut =
            info.heading || in(name, {u"b",   u"big",   u"blockquote", u"body",  u"br",    u"center", u"code",   u"dd",
                                      u"div", u"dl",    u"dt",         u"em",    u"embed", u"head",   u"hr",     u"i",
                                      u"img", u"li",    u"listing",    u"menu",  u"meta",  u"nobr",   u"ol",     u"p",
                                      u"pre", u"ruby",  u"s",          u"small", u"span",  u"strong", u"strike", u"sub",
                                      u"sup", u"table", u"tt",         u"u",     u"ul",    u"var"});
        info.endsFramesetOk =
            in(name, {u"template", u"pre",    u"listing", u"li",   u"dd",     u"dt",       u"button", u"applet",
                      u"marquee",  u"object", u"table",   u"area", u"br",     u"embed",    u"img",    u"keygen",
                      u"wbr",      u"input",  u"hr",      u"xmp",  u"iframe", u"textarea", u"select"});
        info.setsMode = tableStructure(name) || in(name, {u"table", u"select", u"template"});
        info.formatting = in(name,
                             {u"a",
                              u"b",
                              u"big",
                              u"code",
                              u"em",
                              u"font",
                              u"i",
                              u"nobr",
                              u"s",
                              u"small",
                              u"strike",
                              u"strong",
                              u"tt",
                              u"u"});
        return info;
    }

    // The id of a name, -1 for one never seen. The name is looked up in a buffer of this reading's
    // own, which keeps its room: no allocation a tag.
    int idOf(QStringView name) const
    {
        m_key.truncate(0);
        m_key.append(name);
        const auto found = m_ids.constFind(m_key);
        return found == m_ids.cend() ? -1 : *found;
    }

    int intern(QStringView name)
    {
        if (const int id = idOf(name); id >= 0)
            return id;
        const int id = int(m_infos.size());
        m_ids.insert(name.toString(), id);
        m_infos.append(describe(name));
        m_names.append(name.toString());
        return id;
    }

    const Info& infoOf(int id) const { return m_infos[id]; }
    const Info& infoOf(QStringView name) { return m_infos[intern(name)]; }

    bool isEmpty() const { return m_stack.isEmpty(); }
    qsizetype size() const { return m_stack.size(); }
    const Entry& top() const { return m_stack.constLast(); }

    static qsizetype last(const QList<qsizetype>& positions)
    {
        return positions.isEmpty() ? -1 : positions.constLast();
    }

    // Whether the tree builder reads the start tag by the HTML rules: the current node is an HTML
    // element or an integration point (at a MathML text one, not mglyph or malignmark), or the tag
    // is an <svg> in MathML's annotation-xml.
    bool htmlRules(QStringView name) const
    {
        const Entry& current = top();
        if (current.ns == Ns::Html)
            return true;
        const QString& written = m_names[current.id];
        if (current.ns == Ns::MathMl && in(written, {u"mi", u"mo", u"mn", u"ms", u"mtext"}))
            return name != u"mglyph" && name != u"malignmark";
        if (current.ns == Ns::MathMl && written == u"annotation-xml" && name == u"svg")
            return true;
        return current.integrationPoint;
    }

    bool breaksOut(const StartTag& tag)
    {
        return infoOf(tag.name).breaksOut || (tag.name == u"font" && tag.fontBreaks);
    }

    void push(QStringView name, Ns ns, bool htmlAnnotation = false)
    {
        const int id = intern(name);
        const QStringView written(m_names[id]);
        bool integrationPoint = false;
        bool marker = false;
        if (ns == Ns::Svg)
            integrationPoint = marker = in(written, {u"foreignobject", u"desc", u"title"});
        else if (ns == Ns::MathMl)
            integrationPoint = marker = in(written, {u"mi", u"mo", u"mn", u"ms", u"mtext", u"annotation-xml"});
        if (ns == Ns::MathMl && written == u"annotation-xml")
            integrationPoint = htmlAnnotation;
        const qsizetype at = m_stack.size();
        m_stack.append({id, ns, integrationPoint});
        if (ns == Ns::Html && m_infos[id].setsMode) {
            m_modeElements.append(at);
            if (written == u"template")
                m_templates.append(at);
        }
        if (ns == Ns::Html && written == u"frameset")
            m_framesets.append(at);
        QList<QList<qsizetype>>& byName = ns == Ns::Html ? m_htmlByName : m_foreignByName;
        if (byName.size() <= id)
            byName.resize(id + 1);
        byName[id].append(at);
        const Info& info = m_infos[id];
        if (ns == Ns::Html)
            m_html.append(at);
        if (integrationPoint)
            m_integrationPoints.append(at);
        if (ns == Ns::Html ? info.special : marker)
            m_special.append(at);
        if (ns == Ns::Html ? info.scopeMarker : marker)
            m_scopeMarkers.append(at);
        if (ns == Ns::Html && info.tableMarker)
            m_tableMarkers.append(at);
        if (ns == Ns::Html && written == u"button")
            m_buttonMarkers.append(at);
        if (ns == Ns::Html && (written == u"ol" || written == u"ul"))
            m_listMarkers.append(at);
    }

    // Closes the elements from `at` on; nothing when `at` is -1.
    void popTo(qsizetype at)
    {
        if (at < 0)
            return;
        while (m_stack.size() > at) {
            const qsizetype position = m_stack.size() - 1;
            const Entry entry = m_stack.takeLast();
            QList<QList<qsizetype>>& byName = entry.ns == Ns::Html ? m_htmlByName : m_foreignByName;
            byName[entry.id].removeLast();
            for (QList<qsizetype>* positions : {&m_html,
                                                &m_modeElements,
                                                &m_templates,
                                                &m_framesets,
                                                &m_integrationPoints,
                                                &m_special,
                                                &m_scopeMarkers,
                                                &m_tableMarkers,
                                                &m_buttonMarkers,
                                                &m_listMarkers})
                if (last(*positions) == position)
                    positions->removeLast();
        }
    }

    qsizetype nearestHtml(QStringView name) const
    {
        const int id = idOf(name);
        return id >= 0 && id < m_htmlByName.size() ? last(m_htmlByName[id]) : -1;
    }

    // The nearest HTML element of the name when it is in scope (no marker nearer), else -1.
    qsizetype inScope(QStringView name, const QList<qsizetype>& moreMarkers) const
    {
        const qsizetype at = nearestHtml(name);
        return at >= 0 && at >= std::max(last(m_scopeMarkers), last(moreMarkers)) ? at : -1;
    }
    qsizetype inTableScope(QStringView name) const
    {
        const qsizetype at = nearestHtml(name);
        return at >= 0 && at >= last(m_tableMarkers) ? at : -1;
    }

    void closeP() { popTo(inScope(u"p", m_buttonMarkers)); }

    bool isHtml(qsizetype at, QStringView name) const
    {
        return m_stack[at].ns == Ns::Html && m_names[m_stack[at].id] == name;
    }
    bool topIs(QStringView name) const { return !isEmpty() && isHtml(size() - 1, name); }

    // Closes elements until the current node is a template or one of `names`, or none is open.
    void clearTo(std::initializer_list<const char16_t*> names)
    {
        const auto stops = [&] {
            if (topIs(u"template"))
                return true;
            for (const char16_t* name : names)
                if (topIs(name))
                    return true;
            return false;
        };
        while (!isEmpty() && !stops())
            popTo(size() - 1);
    }

    void setTemplateMode(Mode mode) { m_stack[last(m_templates)].templateMode = mode; }

    QHash<QString, int> m_ids;
    mutable QString m_key;
    QList<QString> m_names;
    QList<Info> m_infos;
    QList<Entry> m_stack;
    QList<QList<qsizetype>> m_htmlByName; // by name id: where the HTML elements of it stand
    QList<QList<qsizetype>> m_foreignByName;
    QList<qsizetype> m_html; // where HTML elements stand, and each kind of marker
    QList<qsizetype> m_integrationPoints;
    QList<qsizetype> m_special;
    QList<qsizetype> m_scopeMarkers;
    QList<qsizetype> m_tableMarkers;
    QList<qsizetype> m_buttonMarkers;
    QList<qsizetype> m_listMarkers;
    QList<qsizetype> m_modeElements; // the HTML elements that give the insertion mode
    QList<qsizetype> m_templates;
    QList<qsizetype> m_framesets;
    bool m_framesetOk = true;
    bool m_bodyStarted = false;
    bool m_formOpen = false; // the tree builder's form element is set
    bool m_framesetSeen = false; // the frameset took the body's place
};

class Tokenizer
{
public:
    Tokenizer(const QString& text, Span range, QStringView only, Listed listed = Listed::Written, bool values = true)
        : m_text(QStringView(text).first(range.end))
        , m_at(range.start)
        , m_end(range.end)
        , m_only(only)
        , m_listed(listed)
        , m_values(values)
    {}

    QList<Element> run()
    {
        m_tree.emplace();
        while (m_at < m_end) {
            const qsizetype open = m_text.indexOf(u'<', m_at);
            if (m_tree->framesetOk())
                text(m_text.sliced(m_at, (open < 0 ? m_end : open) - m_at));
            if (open < 0)
                break;
            m_at = open + 1;
            if (startsWith(u"!--")) {
                skipComment();
            } else if (startsWith(u"![CDATA[") && m_tree->foreign()) {
                skipCdata();
            } else if (startsWith(u"!") || startsWith(u"?")) {
                skipPast(u'>'); // a bogus comment, the DOCTYPE, CDATA outside svg and math
            } else if (startsWith(u"/")) {
                ++m_at;
                QStringView written;
                if (m_at < m_end && isAsciiLetter(m_text[m_at])) {
                    // Its attributes are read to find its end, and dropped.
                    if (tag(open, false, &written) && !std::exchange(m_textEnds, false))
                        m_tree->end(tokenizerName(written));
                } else if (m_at < m_end && m_text[m_at] != u'>') {
                    skipPast(u'>');
                } else {
                    ++m_at;
                }
            } else if (!(m_at < m_end && isAsciiLetter(m_text[m_at]))) {
                text(u"<");
            } else {
                if (!tag(open, true))
                    break; // the range ends inside the tag: the tokenizer gives no tag
                if (m_read == OpenElements::Text::Script)
                    skipScriptData();
                else if (m_read == OpenElements::Text::Raw)
                    skipRawText(m_rawName);
                else if (m_read == OpenElements::Text::Plain)
                    m_at = m_end;
                // The end tag that ends the text is the text's, not the tree's to read.
                m_textEnds = m_read != OpenElements::Text::Markup && m_at < m_end;
            }
            if (m_pending.size() >= decodeBatchValues || m_pendingCharacters >= decodeBatchCharacters)
                decodePending();
        }
        decodePending();
        return std::move(m_out);
    }

    Element one(qsizetype open)
    {
        m_at = open + 1;
        if (m_text.sliced(open).startsWith(u'<') && m_at < m_end && isAsciiLetter(m_text[m_at]))
            (void)tag(open, true);
        decodePending();
        return m_out.isEmpty() ? Element() : m_out.takeFirst();
    }

private:
    // `what` holds no letter: no letter case to fold.
    bool startsWith(QStringView what) const { return m_text.sliced(m_at).startsWith(what); }

    // Where `what` (lower case) stands from `from` on, in ASCII letter case only: "</ſcript>" ends
    // no script.
    qsizetype indexOfAscii(QStringView what, qsizetype from) const
    {
        for (qsizetype at = m_text.indexOf(what[0], from); at >= 0 && at + what.size() <= m_end;
             at = m_text.indexOf(what[0], at + 1)) {
            if (readsAs(m_text.sliced(at, what.size()), what))
                return at;
        }
        return -1;
    }

    void skipPast(QChar c)
    {
        const qsizetype found = m_text.indexOf(c, m_at);
        m_at = found < 0 ? m_end : found + 1;
    }

    void skipComment()
    {
        m_at += 3;
        // "<!-->" and "<!--->" end where they begin.
        if (startsWith(u">")) {
            ++m_at;
            return;
        }
        if (startsWith(u"->")) {
            m_at += 2;
            return;
        }
        while (m_at < m_end) {
            const qsizetype dashes = m_text.indexOf(u"--", m_at);
            if (dashes < 0) {
                m_at = m_end;
                return;
            }
            m_at = dashes + 2;
            while (startsWith(u"-"))
                ++m_at;
            if (startsWith(u">") || startsWith(u"!>")) {
                skipPast(u'>');
                return;
            }
        }
    }

    // A CDATA section, which only svg and math hold: text up to "]]>".
    void skipCdata()
    {
        const qsizetype end = m_text.indexOf(u"]]>", m_at + 8);
        m_at = end < 0 ? m_end : end + 3;
    }

    // Whether `name` (lower case) is written at `at` in ASCII letter case only, followed by a
    // blank, "/" or ">": the end of a raw-text element's name in its end tag.
    bool namedAt(qsizetype at, QStringView name) const
    {
        const qsizetype after = at + name.size();
        return after < m_end && readsAs(m_text.sliced(at, name.size()), name) &&
               (isSpace(m_text[after]) || m_text[after] == u'/' || m_text[after] == u'>');
    }

    // Up to "</name" followed by a blank, "/" or ">"; the end tag itself is read as one.
    void skipRawText(QStringView name)
    {
        const QString close = QStringLiteral("</") + name.toString();
        for (qsizetype found = indexOfAscii(close, m_at); found >= 0; found = indexOfAscii(close, found + 1)) {
            if (namedAt(found + 2, name)) {
                m_at = found;
                return;
            }
        }
        m_at = m_end;
    }

    // Script data, as the tokenizer reads it: "<!--" begins an escaped part, inside which a
    // "<script" begins a double-escaped one; there "</script" only goes back to the escaped part,
    // and "-->" anywhere in them back to plain script data. The script ends at "</script" outside
    // a double-escaped part, followed by a blank, "/" or ">"; that end tag is read as one.
    void skipScriptData()
    {
        enum class State
        {
            Data,
            Escaped,
            EscapedDash,
            EscapedDashDash,
            Double,
            DoubleDash,
            DoubleDashDash,
        };
        State state = State::Data;
        for (qsizetype at = m_at; at < m_end;) {
            const QChar c = m_text[at];
            const bool open = c == u'<';
            const bool endTag = open && at + 1 < m_end && m_text[at + 1] == u'/' && namedAt(at + 2, u"script");
            switch (state) {
            case State::Data:
                if (endTag) {
                    m_at = at;
                    return;
                }
                if (open && m_text.sliced(at).startsWith(u"<!--")) {
                    state = State::EscapedDashDash;
                    at += 4;
                    continue;
                }
                break;
            case State::Escaped:
            case State::EscapedDash:
            case State::EscapedDashDash:
                if (endTag) {
                    m_at = at;
                    return;
                }
                if (open && namedAt(at + 1, u"script")) {
                    state = State::Double;
                    at += 7;
                    continue;
                }
                if (c == u'-')
                    state = state == State::Escaped ? State::EscapedDash : State::EscapedDashDash;
                else
                    state = c == u'>' && state == State::EscapedDashDash ? State::Data : State::Escaped;
                break;
            case State::Double:
            case State::DoubleDash:
            case State::DoubleDashDash:
                if (endTag) {
                    state = State::Escaped;
                    at += 8;
                    continue;
                }
                if (c == u'-')
                    state = state == State::Double ? State::DoubleDash : State::DoubleDashDash;
                else
                    state = c == u'>' && state == State::DoubleDashDash ? State::Data : State::Double;
                break;
            }
            ++at;
        }
        m_at = m_end;
    }

    // A tag from its name on, up to its ">"; false, with the whole range read, when the range ends
    // inside it (an open quote included). A start tag is given to the tree (m_read says how its
    // content reads) and goes into the list when it is wanted, with its attributes; the others'
    // attributes are passed over, not read, but for the few the tree asks about.
    bool tag(qsizetype open, bool start, QStringView* written = nullptr)
    {
        const qsizetype nameStart = m_at;
        while (m_at < m_end && !isSpace(m_text[m_at]) && m_text[m_at] != u'/' && m_text[m_at] != u'>')
            ++m_at;
        const QStringView tagName = m_text.sliced(nameStart, m_at - nameStart);
        if (written)
            *written = tagName;
        // The tree's name for it may be another ("image" is "img").
        const bool wanted = start && (m_only.isEmpty() || readsAs(tagName, m_only) ||
                                      (m_tree && m_only == u"img" && readsAs(tagName, u"image")));
        const bool asked =
            start && m_tree &&
            (readsAs(tagName, u"font") || readsAs(tagName, u"annotation-xml") || readsAs(tagName, u"input"));
        Element element;
        if (wanted || asked)
            element.name = tokenizerName(tagName);
        // The names of a tag of many attributes are found again in a set, so that each costs the same.
        constexpr qsizetype fewNames = 8;
        QSet<QString> names;
        QList<qsizetype> toDecode; // the attributes whose values are to be decoded
        qsizetype slash = -1; // where the last "/" between attributes stands
        for (;;) {
            while (m_at < m_end && (isSpace(m_text[m_at]) || m_text[m_at] == u'/')) {
                if (m_text[m_at] == u'/')
                    slash = m_at;
                ++m_at;
            }
            if (m_at >= m_end)
                return false;
            if (m_text[m_at] == u'>') {
                element.startTag = {open, ++m_at};
                const bool taken = !(start && m_tree) || treeStart(element, tagName, slash == m_at - 2);
                const bool listed = taken || m_listed == Listed::Written;
                if (wanted && listed && (m_only.isEmpty() || element.name == m_only))
                    add(std::move(element), toDecode);
                return true;
            }
            Attribute attribute;
            const qsizetype name = m_at;
            ++m_at; // a first "=" belongs to the name
            while (m_at < m_end && !isSpace(m_text[m_at]) && m_text[m_at] != u'/' && m_text[m_at] != u'>' &&
                   m_text[m_at] != u'=')
                ++m_at;
            const qsizetype nameEnd = m_at;
            qsizetype after = m_at;
            while (after < m_end && isSpace(m_text[after]))
                ++after;
            attribute.rawValue = {m_at, m_at};
            if (after < m_end && m_text[after] == u'=') {
                m_at = after + 1;
                while (m_at < m_end && isSpace(m_text[m_at]))
                    ++m_at;
                if (m_at < m_end && (m_text[m_at] == u'"' || m_text[m_at] == u'\'')) {
                    const qsizetype close = m_text.indexOf(m_text[m_at], m_at + 1);
                    if (close < 0) {
                        m_at = m_end; // the value runs to the end: no tag
                        return false;
                    }
                    attribute.rawValue = {m_at + 1, close};
                    m_at = close + 1;
                } else {
                    const qsizetype value = m_at;
                    while (m_at < m_end && !isSpace(m_text[m_at]) && m_text[m_at] != u'>')
                        ++m_at;
                    attribute.rawValue = {value, m_at};
                }
            }
            if (!wanted && !asked)
                continue;
            attribute.name = tokenizerName(m_text.sliced(name, nameEnd - name));
            const qsizetype count = element.attributes.size();
            if (count == fewNames)
                for (const Attribute& before : std::as_const(element.attributes))
                    names.insert(before.name);
            if (count < fewNames ? element.attribute(attribute.name) != nullptr : names.contains(attribute.name))
                continue; // the tokenizer drops a name written again
            if (count >= fewNames)
                names.insert(attribute.name);
            attribute.whole = {name, m_at};
            const QStringView value =
                m_text.sliced(attribute.rawValue.start, attribute.rawValue.end - attribute.rawValue.start);
            if (m_values && needsDecoding(value))
                toDecode.append(element.attributes.size());
            else if (m_values)
                attribute.value = value.toString();
            element.attributes.append(std::move(attribute));
        }
    }

    // The start tag of `element` (its name as the tokenizer reads it) given to the tree; false when
    // the tree passes it over.
    bool treeStart(Element& element, QStringView tagName, bool selfClosing)
    {
        const QString lower = element.name.isEmpty() ? tokenizerName(tagName) : element.name;
        OpenElements::StartTag tag;
        tag.name = lower;
        tag.selfClosing = selfClosing;
        if (lower == u"font")
            tag.fontBreaks = element.attribute(u"color") || element.attribute(u"face") || element.attribute(u"size");
        if (const Attribute* encoding = lower == u"annotation-xml" ? element.attribute(u"encoding") : nullptr) {
            const QString value = valueOf(*encoding);
            tag.htmlAnnotation = readsAs(value, u"text/html") || readsAs(value, u"application/xhtml+xml");
        }
        if (const Attribute* type = lower == u"input" ? element.attribute(u"type") : nullptr)
            tag.hiddenInput = readsAs(valueOf(*type), u"hidden");
        QString name = lower;
        const OpenElements::Taken taken = m_tree->start(tag, name);
        if (m_bodyFrom < 0 && m_tree->bodyStarted())
            m_bodyFrom = m_out.size();
        if (taken.replacesBody && m_listed == Listed::Taken && m_bodyFrom >= 0)
            dropFrom(m_bodyFrom);
        m_read = taken.read;
        if (m_read == OpenElements::Text::Raw)
            m_rawName = name;
        element.name = std::move(name);
        return taken.listed;
    }

    void text(QStringView written)
    {
        m_tree->text(written);
        if (m_bodyFrom < 0 && m_tree->bodyStarted())
            m_bodyFrom = m_out.size();
    }

    // The elements listed from `from` on leave the list, with their values waiting, but for the
    // <html> tags, whose attributes the page's html element keeps.
    void dropFrom(qsizetype from)
    {
        std::vector<qsizetype> movedTo(size_t(m_out.size() - from), -1);
        qsizetype kept = from;
        for (qsizetype i = from; i < m_out.size(); ++i) {
            if (m_out[i].name != u"html")
                continue;
            movedTo[size_t(i - from)] = kept;
            if (i != kept)
                m_out[kept] = std::move(m_out[i]);
            ++kept;
        }
        m_out.resize(kept);
        QList<std::pair<qsizetype, qsizetype>> pending;
        m_pendingCharacters = 0;
        for (const auto& [element, attribute] : std::as_const(m_pending)) {
            const qsizetype at = element < from ? element : movedTo[size_t(element - from)];
            if (at < 0)
                continue;
            pending.append({at, attribute});
            const Span raw = m_out[at].attributes[attribute].rawValue;
            m_pendingCharacters += raw.end - raw.start;
        }
        m_pending = std::move(pending);
    }

    QString valueOf(const Attribute& attribute) const
    {
        const Span raw = attribute.rawValue;
        const QStringView written = m_text.sliced(raw.start, raw.end - raw.start);
        return needsDecoding(written) ? decodedAll({written}).value(0) : written.toString();
    }

    void add(Element element, const QList<qsizetype>& toDecode)
    {
        for (const qsizetype attribute : toDecode) {
            const Span raw = element.attributes[attribute].rawValue;
            m_pending.append({m_out.size(), attribute});
            m_pendingCharacters += raw.end - raw.start;
        }
        m_out.append(std::move(element));
    }

    // The values waiting, decoded a batch at a time.
    void decodePending()
    {
        for (qsizetype first = 0; first < m_pending.size();) {
            QList<QStringView> values;
            qsizetype characters = 0;
            for (qsizetype i = first;
                 i < m_pending.size() && values.size() < decodeBatchValues && characters < decodeBatchCharacters;
                 ++i) {
                const Span raw = attributeAt(m_pending[i]).rawValue;
                values.append(m_text.sliced(raw.start, raw.end - raw.start));
                characters += raw.end - raw.start;
            }
            const QStringList decoded = decodedAll(values);
            for (qsizetype i = 0; i < values.size(); ++i)
                attributeAt(m_pending[first + i]).value = i < decoded.size() ? decoded[i] : values[i].toString();
            first += values.size();
        }
        m_pending.clear();
        m_pendingCharacters = 0;
    }

    Attribute& attributeAt(std::pair<qsizetype, qsizetype> place)
    {
        return m_out[place.first].attributes[place.second];
    }

    QStringView m_text; // up to the range's end
    qsizetype m_at;
    qsizetype m_end;
    QStringView m_only;
    Listed m_listed;
    bool m_values;
    // Where the tree stands, for a run over a range; a tag read alone is read without one.
    std::optional<OpenElements> m_tree;
    OpenElements::Text m_read = OpenElements::Text::Markup; // how the last start tag's content reads
    QString m_rawName; // the raw text element whose end tag ends its text
    bool m_textEnds = false; // the next end tag is the one that ends a raw text
    QList<Element> m_out;
    qsizetype m_bodyFrom = -1; // the first element listed in the body
    // Attributes (element, attribute) whose values wait to be decoded.
    QList<std::pair<qsizetype, qsizetype>> m_pending;
    qsizetype m_pendingCharacters = 0;
};

} // namespace

QList<Element> startTags(const QString& text, Span range, QStringView only, Listed listed)
{
    if (!range.isValid() || range.end > text.size())
        return {};
    return Tokenizer(text, range, only, listed).run();
}

Element startTagAt(const QString& text, qsizetype open, bool values)
{
    if (open < 0 || open >= text.size())
        return {};
    return Tokenizer(text, {open, text.size()}, {}, Listed::Written, values).one(open);
}

} // namespace html
