#include "platform/html/MetaCharset.h"

#include "platform/html/StartTags.h"

#include <algorithm>
#include <optional>

namespace html {

namespace {

bool isAsciiSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

QChar asciiLower(QChar c)
{
    return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 0x20) : c;
}

bool sameCharset(QStringView a, const QString& b)
{
    const auto bare = [](QString name) { return name.remove(u'-').remove(u'_').trimmed().toLower(); };
    return bare(a.toString()) == bare(b);
}

// Where `word` (lower case ASCII) stands from `from` on, in any ASCII letter case: HTML folds only
// ASCII letters, and Qt's case-insensitive search, which folds by the Unicode tables, cost more than
// the rest of a message's build.
qsizetype indexOfAscii(QStringView text, QLatin1StringView word, qsizetype from = 0)
{
    const qsizetype last = text.size() - word.size();
    for (qsizetype i = from; i <= last; ++i) {
        if (asciiLower(text[i]) != word[0])
            continue;
        qsizetype k = 1;
        while (k < word.size() && asciiLower(text[i + k]) == word[k])
            ++k;
        if (k == word.size())
            return i;
    }
    return -1;
}

bool readsAs(QStringView text, QLatin1StringView lower)
{
    return text.size() == lower.size() && indexOfAscii(text, lower) == 0;
}

// A charset label inside a decoded value: [start, end).
struct Label
{
    qsizetype start;
    qsizetype end;
};

// The value of <meta charset> less the ASCII blanks around it, as getting an encoding takes it.
std::optional<Label> labelOfCharset(QStringView value)
{
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && isAsciiSpace(value[start]))
        ++start;
    while (end > start && isAsciiSpace(value[end - 1]))
        --end;
    return end > start ? std::optional(Label{start, end}) : std::nullopt;
}

// The HTML standard's algorithm for extracting a character encoding from a meta element's content:
// the first "charset" followed by "=" (blanks around it allowed), then a quoted label, or one up to
// a blank or ";". A quote that is never closed gives nothing.
std::optional<Label> labelInContent(QStringView content)
{
    for (qsizetype position = 0;;) {
        const qsizetype at = indexOfAscii(content, QLatin1StringView("charset"), position);
        if (at < 0)
            return std::nullopt;
        qsizetype p = at + 7;
        while (p < content.size() && isAsciiSpace(content[p]))
            ++p;
        if (p >= content.size() || content[p] != u'=') {
            position = p;
            continue;
        }
        ++p;
        while (p < content.size() && isAsciiSpace(content[p]))
            ++p;
        if (p >= content.size())
            return std::nullopt;
        if (const QChar quote = content[p]; quote == u'"' || quote == u'\'') {
            const qsizetype close = content.indexOf(quote, p + 1);
            if (close < 0)
                return std::nullopt;
            // Getting an encoding takes the label without the blanks around it.
            const std::optional<Label> inner = labelOfCharset(content.sliced(p + 1, close - p - 1));
            return inner ? std::optional(Label{p + 1 + inner->start, p + 1 + inner->end}) : std::nullopt;
        }
        qsizetype end = p;
        while (end < content.size() && !isAsciiSpace(content[end]) && content[end] != u';')
            ++end;
        return Label{p, end};
    }
}

// Text that the tokenizer reads back as `text` inside a value quoted with `quote` (null: unquoted).
QString escaped(QStringView text, QChar quote)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const bool ends = quote.isNull() ? isAsciiSpace(c) || c == u'"' || c == u'\'' || c == u'<' || c == u'=' ||
                                               c == u'`' || c == u'>'
                                         : c == quote;
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (ends)
            out += QStringLiteral("&#%1;").arg(c.unicode());
        else
            out += c;
    }
    return out;
}

// Calls `found(attribute, label)` for each declaration of the document, in the order written.
template <typename Found> void forEachDeclaration(const QString& document, Found&& found)
{
    if (indexOfAscii(document, QLatin1StringView("<meta")) < 0)
        return;
    for (const Element& element : startTags(document, {0, document.size()}, u"meta")) {
        if (const Attribute* declared = element.attribute(u"charset"))
            if (const std::optional<Label> label = labelOfCharset(declared->value))
                found(*declared, *label);
        const Attribute* equiv = element.attribute(u"http-equiv");
        if (equiv && readsAs(equiv->value, QLatin1StringView("content-type")))
            if (const Attribute* content = element.attribute(u"content"))
                if (const std::optional<Label> label = labelInContent(content->value))
                    found(*content, *label);
    }
}

// The change that makes a declaration name a charset: the label where it stands when the value is
// written as it reads; otherwise the whole value, written again around the new name.
struct NamingChange
{
    Span span;
    QString before; // the text before the name, written again
    QString after;
};

NamingChange namingChange(const QString& document, const Attribute& attribute, Label label)
{
    const Span raw = attribute.rawValue;
    const QStringView written = QStringView(document).sliced(raw.start, raw.end - raw.start);
    if (written == attribute.value)
        return {{raw.start + label.start, raw.start + label.end}, {}, {}};
    const QChar before = raw.start > 0 ? document.at(raw.start - 1) : QChar();
    const QChar quote = before == u'"' || before == u'\'' ? before : QChar();
    const QStringView value(attribute.value);
    return {raw, escaped(value.first(label.start), quote), escaped(value.sliced(label.end), quote)};
}

bool isMarkCharacter(QChar c)
{
    return c.unicode() >= 0xFDD0 && c.unicode() <= markEscape.unicode();
}

// Appends `text` with each mark character written as markEscape and a digit.
void appendEscaped(QString& out, QStringView text)
{
    qsizetype from = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!isMarkCharacter(text[at]))
            continue;
        out += text.sliced(from, at - from);
        out += markEscape;
        out += QChar(u'0' + (text[at].unicode() - 0xFDD0));
        from = at + 1;
    }
    out += text.sliced(from);
}

constexpr QChar pictureMarkStart = QChar(0xFDD0);
constexpr QChar pictureMarkEnd = QChar(0xFDD1);

// A mark character of U+FDD0 to U+FDD3: its value with the last two bits cleared.
constexpr char16_t markBits = 0xFFFC;

// Where the first mark character stands from `from` on, or the end of the text. Read a block at a
// time, without a stop inside it, a loop the compiler runs on many characters at once: a message's
// page holds a few marks among thousands of characters.
qsizetype nextMarkCharacter(QStringView text, qsizetype from)
{
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    constexpr qsizetype block = 32;
    for (; size - from >= block; from += block) {
        unsigned found = 0;
        for (qsizetype i = from; i < from + block; ++i)
            found |= unsigned((data[i] & markBits) == pictureMarkStart.unicode());
        if (found)
            break;
    }
    while (from < size && (data[from] & markBits) != pictureMarkStart.unicode())
        ++from;
    return from;
}

// The picture number of the pictureMark at `at`, and where it ends; -1 when none of
// `pictures` stands there.
qsizetype pictureMarkAt(QStringView text, qsizetype at, qsizetype pictures, qsizetype* end)
{
    qsizetype close = at + 1;
    while (close < text.size() && text[close] >= u'0' && text[close] <= u'9')
        ++close;
    if (close == at + 1 || close >= text.size() || text[close] != pictureMarkEnd)
        return -1;
    const QStringView digits = text.sliced(at + 1, close - at - 1);
    bool number = false;
    const qsizetype picture = digits.toLongLong(&number);
    // As pictureMark writes it: no leading zero.
    if (!number || picture >= pictures || (digits.size() > 1 && digits[0] == u'0'))
        return -1;
    *end = close + 1;
    return picture;
}

} // namespace

QString withMetaCharset(const QString& document, const QString& charset)
{
    QList<std::pair<Span, QString>> changes;
    forEachDeclaration(document, [&](const Attribute& attribute, Label label) {
        if (!sameCharset(QStringView(attribute.value).sliced(label.start, label.end - label.start), charset)) {
            const NamingChange change = namingChange(document, attribute, label);
            changes.append({change.span, change.before + charset + change.after});
        }
    });
    return changes.isEmpty() ? document : replaceSpans(document, changes);
}

QList<std::pair<Span, QString>> charsetMarks(const QString& document)
{
    QList<std::pair<Span, QString>> marks;
    forEachDeclaration(document, [&](const Attribute& attribute, Label label) {
        const NamingChange change = namingChange(document, attribute, label);
        // The value's own text, written again, is the page's: escaped like the rest of it.
        QString mark;
        appendEscaped(mark, change.before);
        mark += charsetMark;
        appendEscaped(mark, change.after);
        marks.append({change.span, mark});
    });
    return marks;
}

QString withMarks(const QString& text, QList<std::pair<Span, QString>> marks)
{
    std::stable_sort(
        marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    const QStringView whole(text);
    QString out;
    out.reserve(text.size() + 16 * marks.size());
    qsizetype from = 0;
    for (const auto& [span, mark] : std::as_const(marks)) {
        if (!span.isValid() || span.start < from || span.end > text.size())
            continue;
        appendEscaped(out, whole.sliced(from, span.start - from));
        out += mark;
        from = span.end;
    }
    appendEscaped(out, whole.sliced(from));
    return out;
}

QString escapedForMarks(const QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(), isMarkCharacter))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

QString withCharsetMarks(const QString& document)
{
    return withMarks(document, charsetMarks(document));
}

QString withMarkedCharset(const QString& document, QStringView charset)
{
    const QStringView text(document);
    qsizetype mark = text.indexOf(charsetMark);
    qsizetype escape = text.indexOf(markEscape);
    if (mark < 0 && escape < 0)
        return document;
    QString out;
    out.reserve(document.size() + 16 * charset.size());
    qsizetype from = 0;
    while (mark >= 0 || escape >= 0) {
        if (escape < 0 || (mark >= 0 && mark < escape)) {
            out += text.sliced(from, mark - from);
            out += charset;
            from = mark + 1;
            mark = text.indexOf(charsetMark, from);
            continue;
        }
        out += text.sliced(from, escape - from);
        from = escape + 1;
        if (from < text.size() && text[from] >= u'0' && text[from] <= u'3') {
            out += QChar(0xFDD0 + (text[from].unicode() - u'0'));
            ++from;
        } else {
            out += markEscape;
        }
        escape = text.indexOf(markEscape, from);
    }
    out += text.sliced(from);
    return out;
}

QString pictureMark(qsizetype picture)
{
    return pictureMarkStart + QString::number(picture) + pictureMarkEnd;
}

FilledPage withMarksFilled(const QString& text, const QStringList& pictures, bool charsetMarked)
{
    FilledPage out;
    const QStringView whole(text);
    qsizetype at = charsetMarked || !pictures.isEmpty() ? nextMarkCharacter(whole, 0) : whole.size();
    if (at == whole.size()) {
        out.text = text; // shared: a message without marks is sent as written
        return out;
    }
    QString& filled = out.text;
    filled.reserve(text.size() + 64 * pictures.size());
    qsizetype from = 0; // the text not written yet
    for (; at < whole.size(); at = nextMarkCharacter(whole, at)) {
        const QChar c = whole[at];
        qsizetype end = at + 1; // where the text after the mark goes on
        if (c == pictureMarkStart) {
            const qsizetype picture = pictureMarkAt(whole, at, pictures.size(), &end);
            if (picture < 0) {
                ++at;
                continue;
            }
            filled += whole.sliced(from, at - from);
            filled += pictures[picture];
        } else if (charsetMarked && c == charsetMark) {
            filled += whole.sliced(from, at - from);
            out.charsetPlaces.append(filled.size());
        } else if (charsetMarked && c == markEscape) {
            filled += whole.sliced(from, at - from);
            if (at + 1 < whole.size() && whole[at + 1] >= u'0' && whole[at + 1] <= u'3') {
                filled += QChar(pictureMarkStart.unicode() + (whole[at + 1].unicode() - u'0'));
                ++end;
            } else {
                filled += markEscape;
            }
        } else {
            ++at;
            continue;
        }
        from = at = end;
    }
    filled += whole.sliced(from);
    return out;
}

QString withCharsetAt(const QString& text, const QList<qsizetype>& places, QStringView charset)
{
    if (places.isEmpty())
        return text;
    const QStringView whole(text);
    QString out;
    out.reserve(text.size() + places.size() * charset.size());
    qsizetype from = 0;
    for (const qsizetype at : places) {
        if (at < from || at > text.size())
            continue;
        out += whole.sliced(from, at - from);
        out += charset;
        from = at;
    }
    out += whole.sliced(from);
    return out;
}

} // namespace html
