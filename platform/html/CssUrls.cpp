/*
 * Scans a range of CSS text for url( references and returns where each address stands. Block
 * comments and quoted strings are jumped over, and a url( counts only where a word starts. For
 * each match it skips blanks, reads a quoted or bare value, skips blanks again, and keeps the
 * value only when a ) follows and the value is not empty.
 */
#include "platform/html/CssUrls.h"

namespace html {

namespace {

bool isNameChar(QChar c)
{
    // Any non-ASCII unit counts as a name character, so "xurl(" and "éurl(" are not references.
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c.unicode() >= 0x80;
}

bool isCssSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// The end of the string that starts with a quote at `i`: just after its closing quote.
qsizetype skipString(const QString& text, qsizetype i, qsizetype end)
{
    // A backslash skips the next character; a string ends just after its closing quote or a
    // newline, or at the range's end.
    const QChar quote = text.at(i);
    for (++i; i < end; ++i) {
        if (text.at(i) == u'\\')
            ++i;
        else if (text.at(i) == quote || text.at(i) == u'\n')
            return i + 1;
    }
    return end;
}

} // namespace

QList<Span> cssUrls(const QString& text, Span range)
{
    QList<Span> found;
    if (!range.isValid())
        return found;
    const qsizetype end = std::min(range.end, text.size());
    for (qsizetype i = range.start; i < end;) {
        const QChar c = text.at(i);
        if (c == u'/' && i + 1 < end && text.at(i + 1) == u'*') {
            // Sought up to the range's end only: a comment left open in one style costs no search of the page.
            const qsizetype close = QStringView(text).first(end).indexOf(u"*/", i + 2);
            // An unclosed comment runs to the range's end.
            i = close < 0 ? end : close + 2;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            i = skipString(text, i, end);
            continue;
        }
        const bool wordStart = i == range.start || !isNameChar(text.at(i - 1));
        // Needs four characters left and a match that ignores case, so "URL(" is found too.
        if (!wordStart || i + 4 > end || QStringView(text).mid(i, 4).compare(u"url(", Qt::CaseInsensitive) != 0) {
            ++i;
            continue;
        }
        qsizetype p = i + 4;
        while (p < end && isCssSpace(text.at(p)))
            ++p;
        Span value;
        if (p < end && (text.at(p) == u'"' || text.at(p) == u'\'')) {
            const qsizetype after = skipString(text, p, end);
            // Excludes the quotes: url("a.png") starting at 0 gives the span 5..10, the text
            // a.png.
            value = {p + 1, after - 1};
            p = after;
        } else {
            const qsizetype start = p;
            while (p < end && text.at(p) != u')' && !isCssSpace(text.at(p)))
                ++p;
            value = {start, p};
        }
        while (p < end && isCssSpace(text.at(p)))
            ++p;
        if (p < end && text.at(p) == u')' && value.end > value.start)
            found.append(value);
        // At least past "url(", so a reference with no closing ) still moves the scan forward.
        i = std::max(p, i + 4);
    }
    return found;
}

} // namespace html
