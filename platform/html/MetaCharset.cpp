#include "platform/html/MetaCharset.h"

#include "platform/html/StartTags.h"

namespace html {

namespace {

bool sameCharset(const QString& a, const QString& b)
{
    const auto bare = [](QString name) { return name.remove(u'-').remove(u'_').trimmed().toLower(); };
    return bare(a) == bare(b);
}

// The charset value inside a content attribute ("text/html; charset=utf-8"), as written.
Span charsetInContent(const QString& text, const Span& value)
{
    const QString content = value.of(text);
    const qsizetype at = content.indexOf(QStringLiteral("charset"), 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    qsizetype p = at + 7;
    while (p < content.size() && content.at(p).isSpace())
        ++p;
    if (p >= content.size() || content.at(p) != u'=')
        return {};
    ++p;
    while (p < content.size() && content.at(p).isSpace())
        ++p;
    qsizetype end = p;
    while (end < content.size() && !content.at(end).isSpace() && content.at(end) != u';' && content.at(end) != u'"' &&
           content.at(end) != u'\'')
        ++end;
    return end > p ? Span{value.start + p, value.start + end} : Span();
}

// Whether the text holds `word` (lower case ASCII) in any ASCII letter case: HTML folds only ASCII letters
// in names, and Qt's case-insensitive search, which folds by the Unicode tables, cost more than the rest of
// a message's build.
bool holdsAsciiWord(QStringView text, QLatin1StringView word)
{
    const qsizetype last = text.size() - word.size();
    for (qsizetype i = 0; i <= last; ++i) {
        if ((text[i].unicode() | 0x20) != word[0].unicode())
            continue;
        qsizetype k = 1;
        while (k < word.size() && (text[i + k].unicode() | 0x20) == word[k].unicode())
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

} // namespace

QString withMetaCharset(const QString& document, const QString& charset)
{
    if (!holdsAsciiWord(document, QLatin1StringView("charset")))
        return document;
    QList<std::pair<Span, QString>> changes;
    for (const Element& element : startTags(document, {0, document.size()}, u"meta")) {
        Span value;
        if (const Attribute* declared = element.attribute(u"charset"))
            value = declared->rawValue;
        else if (const Attribute* equiv = element.attribute(u"http-equiv");
                 equiv && equiv->value.trimmed().compare(u"content-type", Qt::CaseInsensitive) == 0)
            if (const Attribute* content = element.attribute(u"content"))
                value = charsetInContent(document, content->rawValue);
        if (value.isValid() && !sameCharset(value.of(document), charset))
            changes.append({value, charset});
    }
    return changes.isEmpty() ? document : replaceSpans(document, changes);
}

} // namespace html
