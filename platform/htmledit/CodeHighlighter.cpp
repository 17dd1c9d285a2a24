/*
 * Colours HTML source line by line for a QSyntaxHighlighter: tag names and their closing '>',
 * attribute names and values, and comments, with brace fields painted over all of them. Each line
 * starts from the state the previous line stored (plain, inside a comment, or inside an unclosed
 * tag) and stores its own, so comments and tags carry across line ends. The regexes and formats
 * are function statics, built on the first call.
 */
#include "platform/htmledit/CodeHighlighter.h"

#include <QRegularExpression>

namespace htmledit {

namespace {

QTextCharFormat colour(const QColor& c, bool bold = false)
{
    QTextCharFormat format;
    format.setForeground(c);
    if (bold)
        format.setFontWeight(QFont::Bold);
    return format;
}

// A line ending inside an unclosed tag stores InComment + 1 (2), which is why inTag tests for a
// state above InComment. Qt reports -1 for the first line, and that counts as neither state.
enum BlockState
{
    Plain = 0,
    InComment = 1,
};

} // namespace

CodeHighlighter::CodeHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document)
{}

void CodeHighlighter::highlightBlock(const QString& text)
{
    static const QRegularExpression tag(QStringLiteral("</?[A-Za-z][^\\s/>]*"));
    static const QRegularExpression attribute(
        QStringLiteral("\\s([A-Za-z_:][-A-Za-z0-9_:.]*)\\s*(=\\s*(\"[^\"]*\"?|'[^']*'?|[^\\s>]+))?"));
    static const QRegularExpression field(QStringLiteral("\\{[A-Za-z][^{}\\r\\n]*\\}"));
    static const QTextCharFormat tagFormat = colour(QColor(0x00, 0x00, 0x99), true);
    static const QTextCharFormat nameFormat = colour(QColor(0x99, 0x00, 0x00));
    static const QTextCharFormat valueFormat = colour(QColor(0x00, 0x66, 0x00));
    static const QTextCharFormat commentFormat = colour(QColor(0x80, 0x80, 0x80));
    static QTextCharFormat fieldFormat = [] {
        QTextCharFormat format = colour(QColor(0x80, 0x00, 0x80), true);
        format.setBackground(QColor(0xF4, 0xE8, 0xFF));
        return format;
    }();

    // Tags and their attributes, a tag running on over line ends included.
    qsizetype i = 0;
    bool inTag = previousBlockState() > InComment;
    setCurrentBlockState(Plain);
    // A comment left open by the previous line runs up to and including the first -->. If this
    // line has none, the whole line is comment and the state carries on.
    if (previousBlockState() == InComment) {
        const qsizetype end = text.indexOf(QStringLiteral("-->"));
        setFormat(0, int(end < 0 ? text.size() : end + 3), commentFormat);
        if (end < 0) {
            setCurrentBlockState(InComment);
            return;
        }
        i = end + 3;
    }
    while (i < text.size()) {
        if (!inTag) {
            const qsizetype open = text.indexOf(QLatin1Char('<'), i);
            if (open < 0)
                break;
            if (text.mid(open, 4) == QLatin1String("<!--")) {
                const qsizetype end = text.indexOf(QStringLiteral("-->"), open + 4);
                setFormat(int(open), int(end < 0 ? text.size() - open : end + 3 - open), commentFormat);
                if (end < 0) {
                    setCurrentBlockState(InComment);
                    return;
                }
                i = end + 3;
                continue;
            }
            const QRegularExpressionMatch name =
                tag.match(text, open, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            // A '<' that starts no name, as in "a < b", is passed over one character on.
            if (!name.hasMatch()) {
                i = open + 1;
                continue;
            }
            setFormat(int(open), int(name.capturedLength()), tagFormat);
            i = name.capturedEnd();
            inTag = true;
        }
        // For <a href="x">, the name gets 3 to 7, the value with its quotes gets 8 to 11, and the
        // '>' at 11 gets the tag colour.
        qsizetype close = text.indexOf(QLatin1Char('>'), i);
        const qsizetype stop = close < 0 ? text.size() : close;
        for (auto it = attribute.globalMatch(text.left(stop), i); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            setFormat(int(m.capturedStart(1)), int(m.capturedLength(1)), nameFormat);
            if (m.capturedLength(3))
                setFormat(int(m.capturedStart(3)), int(m.capturedLength(3)), valueFormat);
        }
        if (close < 0) {
            setCurrentBlockState(InComment + 1);
            break;
        }
        setFormat(int(close), 1, tagFormat);
        i = close + 1;
        inTag = false;
    }
    // This pass runs over the whole line, so a field inside a tag or a comment takes the field
    // colours. A line that ends in an open comment has already returned and gets none.
    for (auto it = field.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        setFormat(int(m.capturedStart()), int(m.capturedLength()), fieldFormat);
    }
}

} // namespace htmledit
