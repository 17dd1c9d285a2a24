#include "platform/html/StartTags.h"

#include <cstring>
#include <gumbo.h>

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

// Elements whose content the tokenizer reads as text up to their own end tag.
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

// Elements whose content the tokenizer reads as text up to their own end tag: the name they read as.
QStringView rawTextName(QStringView written)
{
    for (const char16_t* raw : {u"script", u"style", u"xmp", u"iframe", u"noembed", u"noframes", u"textarea", u"title"})
        if (readsAs(written, raw))
            return raw;
    return {};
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

// A value as the tokenizer reads it: character references (every named one, numeric ones with or
// without ";", 128-159 read as Windows-1252), NUL and line ends. The library's own tokenizer does
// it, in this process, on a page of one start tag holding the value alone: that page reaches
// nothing of the library but its tokenizer's attribute states and a tree of four plain elements.
// A quote in the value goes in as "&quot;", which reads as the quote and ends no reference that
// the quote would not.
QString decoded(QStringView value)
{
    if (!value.contains(u'&') && !value.contains(u'\0') && !value.contains(u'\r'))
        return value.toString();
    const QByteArray page = "<p a=\"" + value.toString().replace(u'"', QStringLiteral("&quot;")).toUtf8() + "\">";
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.constData(), size_t(page.size()));
    if (!output)
        return value.toString();
    QString out = value.toString();
    const GumboNode* node = output->root; // html, then its body, then the p
    for (const char* step : {"body", "p"}) {
        const GumboNode* next = nullptr;
        for (unsigned i = 0; node && i < node->v.element.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(node->v.element.children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT &&
                std::strcmp(gumbo_normalized_tagname(child->v.element.tag), step) == 0)
                next = child;
        }
        node = next;
    }
    if (node)
        if (const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, "a"))
            out = QString::fromUtf8(attribute->value);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return out;
}

class Tokenizer
{
public:
    Tokenizer(const QString& text, Span range, QStringView only)
        : m_text(text)
        , m_at(range.start)
        , m_end(range.end)
        , m_only(only)
    {}

    QList<Element> run()
    {
        QList<Element> out;
        while (m_at < m_end) {
            const qsizetype open = m_text.indexOf(u'<', m_at);
            if (open < 0 || open >= m_end)
                break;
            m_at = open + 1;
            if (startsWith(u"!--")) {
                skipComment();
            } else if (startsWith(u"!") || startsWith(u"?")) {
                skipPast(u'>'); // a bogus comment, the DOCTYPE, CDATA
            } else if (startsWith(u"/")) {
                ++m_at;
                if (m_at < m_end && isAsciiLetter(m_text[m_at]))
                    (void)tag(open, false); // its attributes are read to find its end, and dropped
                else if (m_at < m_end && m_text[m_at] != u'>')
                    skipPast(u'>');
                else
                    ++m_at;
            } else if (m_at < m_end && isAsciiLetter(m_text[m_at])) {
                QStringView written;
                Element element = tag(open, true, &written);
                if (!element.startTag.isValid())
                    break; // the range ends inside the tag: the tokenizer gives no tag
                if (const QStringView raw = rawTextName(written); !raw.isEmpty())
                    skipRawText(raw);
                else if (readsAs(written, u"plaintext"))
                    m_at = m_end;
                if (m_only.isEmpty() || readsAs(written, m_only))
                    out.append(std::move(element));
            }
        }
        return out;
    }

private:
    // `what` holds no letter: no letter case to fold.
    bool startsWith(QStringView what) const
    {
        return m_end - m_at >= what.size() && QStringView(m_text).sliced(m_at, what.size()) == what;
    }

    // Where `what` (lower case) stands from `from` on, in ASCII letter case only: "</ſcript>" ends
    // no script.
    qsizetype indexOfAscii(QStringView what, qsizetype from) const
    {
        for (qsizetype at = m_text.indexOf(what[0], from); at >= 0 && at + what.size() <= m_end;
             at = m_text.indexOf(what[0], at + 1)) {
            qsizetype k = 1;
            while (k < what.size() &&
                   QChar(m_text[at + k].unicode() | (isAsciiLetter(m_text[at + k]) ? 0x20 : 0)) == what[k])
                ++k;
            if (k == what.size())
                return at;
        }
        return -1;
    }

    void skipPast(QChar c)
    {
        const qsizetype found = m_text.indexOf(c, m_at);
        m_at = found < 0 || found >= m_end ? m_end : found + 1;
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
            const qsizetype dashes = m_text.indexOf(QStringLiteral("--"), m_at);
            if (dashes < 0 || dashes >= m_end) {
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

    // Up to "</name" followed by a blank, "/" or ">"; the end tag itself is read as one.
    void skipRawText(QStringView name)
    {
        const QString close = QStringLiteral("</") + name.toString();
        while (m_at < m_end) {
            const qsizetype found = indexOfAscii(close, m_at);
            if (found < 0 || found + close.size() > m_end) {
                m_at = m_end;
                return;
            }
            const qsizetype after = found + close.size();
            if (after < m_end && (isSpace(m_text[after]) || m_text[after] == u'/' || m_text[after] == u'>')) {
                m_at = found;
                return;
            }
            m_at = after;
        }
    }

    // A tag from its name on; startTag stays invalid when the range ends before its ">". The
    // attributes of a tag not `wanted` are passed over, not read.
    Element tag(qsizetype open, bool wanted, QStringView* written = nullptr)
    {
        Element element;
        const qsizetype nameStart = m_at;
        while (m_at < m_end && !isSpace(m_text[m_at]) && m_text[m_at] != u'/' && m_text[m_at] != u'>')
            ++m_at;
        const QStringView tagName = QStringView(m_text).sliced(nameStart, m_at - nameStart);
        if (written)
            *written = tagName;
        wanted = wanted && (m_only.isEmpty() || readsAs(tagName, m_only));
        if (wanted)
            element.name = tokenizerName(tagName);
        for (;;) {
            while (m_at < m_end && (isSpace(m_text[m_at]) || m_text[m_at] == u'/'))
                ++m_at;
            if (m_at >= m_end)
                return element;
            if (m_text[m_at] == u'>') {
                element.startTag = {open, ++m_at};
                return element;
            }
            Attribute attribute;
            const qsizetype name = m_at;
            ++m_at; // a first "=" belongs to the name
            while (m_at < m_end && !isSpace(m_text[m_at]) && m_text[m_at] != u'/' && m_text[m_at] != u'>' &&
                   m_text[m_at] != u'=')
                ++m_at;
            if (wanted)
                attribute.name = tokenizerName(QStringView(m_text).sliced(name, m_at - name));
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
                    if (close < 0 || close >= m_end)
                        return element;
                    attribute.rawValue = {m_at + 1, close};
                    m_at = close + 1;
                } else {
                    const qsizetype value = m_at;
                    while (m_at < m_end && !isSpace(m_text[m_at]) && m_text[m_at] != u'>')
                        ++m_at;
                    attribute.rawValue = {value, m_at};
                }
            }
            if (!wanted)
                continue;
            attribute.whole = {name, m_at};
            attribute.value = decoded(QStringView(m_text).sliced(attribute.rawValue.start,
                                                                 attribute.rawValue.end - attribute.rawValue.start));
            if (!element.attribute(attribute.name))
                element.attributes.append(std::move(attribute));
        }
    }

    const QString& m_text;
    qsizetype m_at;
    qsizetype m_end;
    QStringView m_only;
};

} // namespace

QList<Element> startTags(const QString& text, Span range, QStringView only)
{
    if (!range.isValid() || range.end > text.size())
        return {};
    return Tokenizer(text, range, only).run();
}

} // namespace html
