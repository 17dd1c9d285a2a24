#include "platform/html/StartTags.h"

#include <QSet>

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
// Script data has states of its own (Tokenizer::skipScriptData).
QStringView rawTextName(QStringView written)
{
    for (const char16_t* raw : {u"style", u"xmp", u"iframe", u"noembed", u"noframes", u"textarea", u"title"})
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

class Tokenizer
{
public:
    Tokenizer(const QString& text, Span range, QStringView only, bool values = true)
        : m_text(QStringView(text).first(range.end))
        , m_at(range.start)
        , m_end(range.end)
        , m_only(only)
        , m_values(values)
    {}

    QList<Element> run()
    {
        while (m_at < m_end) {
            const qsizetype open = m_text.indexOf(u'<', m_at);
            if (open < 0)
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
                if (!tag(open, true, &written))
                    break; // the range ends inside the tag: the tokenizer gives no tag
                if (readsAs(written, u"script"))
                    skipScriptData();
                else if (const QStringView raw = rawTextName(written); !raw.isEmpty())
                    skipRawText(raw);
                else if (readsAs(written, u"plaintext"))
                    m_at = m_end;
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
    // inside it (an open quote included). A start tag goes into the list when it is wanted, with its
    // attributes; the others' attributes are passed over, not read.
    bool tag(qsizetype open, bool start, QStringView* written = nullptr)
    {
        const qsizetype nameStart = m_at;
        while (m_at < m_end && !isSpace(m_text[m_at]) && m_text[m_at] != u'/' && m_text[m_at] != u'>')
            ++m_at;
        const QStringView tagName = m_text.sliced(nameStart, m_at - nameStart);
        if (written)
            *written = tagName;
        const bool wanted = start && (m_only.isEmpty() || readsAs(tagName, m_only));
        Element element;
        if (wanted)
            element.name = tokenizerName(tagName);
        // The names of a tag of many attributes are found again in a set, so that each costs the same.
        constexpr qsizetype fewNames = 8;
        QSet<QString> names;
        QList<qsizetype> toDecode; // the attributes whose values are to be decoded
        for (;;) {
            while (m_at < m_end && (isSpace(m_text[m_at]) || m_text[m_at] == u'/'))
                ++m_at;
            if (m_at >= m_end)
                return false;
            if (m_text[m_at] == u'>') {
                element.startTag = {open, ++m_at};
                if (wanted)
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
            if (!wanted)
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
    bool m_values;
    QList<Element> m_out;
    // Attributes (element, attribute) whose values wait to be decoded.
    QList<std::pair<qsizetype, qsizetype>> m_pending;
    qsizetype m_pendingCharacters = 0;
};

} // namespace

QList<Element> startTags(const QString& text, Span range, QStringView only)
{
    if (!range.isValid() || range.end > text.size())
        return {};
    return Tokenizer(text, range, only).run();
}

Element startTagAt(const QString& text, qsizetype open, bool values)
{
    if (open < 0 || open >= text.size())
        return {};
    return Tokenizer(text, {open, text.size()}, {}, values).one(open);
}

} // namespace html
