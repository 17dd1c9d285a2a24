#include "platform/html/StartTags.h"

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
bool holdsRawText(const QString& name)
{
    static const QStringList names = {QStringLiteral("script"),
                                      QStringLiteral("style"),
                                      QStringLiteral("xmp"),
                                      QStringLiteral("iframe"),
                                      QStringLiteral("noembed"),
                                      QStringLiteral("noframes"),
                                      QStringLiteral("textarea"),
                                      QStringLiteral("title")};
    return names.contains(name);
}

// A value's character references: numeric ones and those of the markup characters; others stay
// as written (no picture's name holds them).
QString decoded(QStringView value)
{
    if (!value.contains(u'&'))
        return value.toString();
    static const std::pair<const char16_t*, char16_t> named[] = {
        {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", u'\u00A0'}};
    QString out;
    for (qsizetype at = 0; at < value.size();) {
        if (value[at] != u'&') {
            out += value[at++];
            continue;
        }
        const qsizetype semicolon = value.indexOf(u';', at);
        const QStringView name = semicolon > at ? value.sliced(at + 1, semicolon - at - 1) : QStringView();
        bool done = false;
        if (name.startsWith(u'#') && name.size() > 1) {
            bool number = false;
            const bool hex = name[1] == u'x' || name[1] == u'X';
            const uint code = name.mid(hex ? 2 : 1).toUInt(&number, hex ? 16 : 10);
            if (number && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                done = true;
            }
        } else {
            for (const auto& [entity, character] : named) {
                if (name == QStringView(entity)) {
                    out += QChar(character);
                    done = true;
                    break;
                }
            }
        }
        if (done) {
            at = semicolon + 1;
        } else {
            out += value[at++];
        }
    }
    return out;
}

class Tokenizer
{
public:
    Tokenizer(const QString& text, Span range)
        : m_text(text)
        , m_at(range.start)
        , m_end(range.end)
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
                    (void)tag(open); // its attributes are read to find its end, and dropped
                else if (m_at < m_end && m_text[m_at] != u'>')
                    skipPast(u'>');
                else
                    ++m_at;
            } else if (m_at < m_end && isAsciiLetter(m_text[m_at])) {
                Element element = tag(open);
                if (!element.startTag.isValid())
                    break; // the range ends inside the tag: the tokenizer gives no tag
                if (holdsRawText(element.name))
                    skipRawText(element.name);
                else if (element.name == u"plaintext")
                    m_at = m_end;
                out.append(std::move(element));
            }
        }
        return out;
    }

private:
    bool startsWith(QStringView what) const
    {
        return m_end - m_at >= what.size() &&
               QStringView(m_text).sliced(m_at, what.size()).compare(what, Qt::CaseInsensitive) == 0;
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
    void skipRawText(const QString& name)
    {
        const QString close = QStringLiteral("</") + name;
        while (m_at < m_end) {
            const qsizetype found = m_text.indexOf(close, m_at, Qt::CaseInsensitive);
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

    // A tag from its name on; startTag stays invalid when the range ends before its ">".
    Element tag(qsizetype open)
    {
        Element element;
        const qsizetype nameStart = m_at;
        while (m_at < m_end && !isSpace(m_text[m_at]) && m_text[m_at] != u'/' && m_text[m_at] != u'>')
            ++m_at;
        element.name = m_text.sliced(nameStart, m_at - nameStart).toLower();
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
            attribute.name = m_text.sliced(name, m_at - name).toLower();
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
};

} // namespace

QList<Element> startTags(const QString& text, Span range)
{
    if (!range.isValid() || range.end > text.size())
        return {};
    return Tokenizer(text, range).run();
}

} // namespace html
