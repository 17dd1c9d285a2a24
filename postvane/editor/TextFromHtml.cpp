#include "postvane/editor/TextFromHtml.h"

#include "common/core/TextFile.h"
#include "platform/html/Document.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

namespace editor {
namespace {

// Collects lines with at most one blank line in a row, none at either end.
class LineWriter
{
public:
    void separate()
    {
        m_blankWanted = !m_lines.isEmpty();
        m_spaced = true;
    }
    // True once a paragraph asked for space around it.
    bool spaced() const { return m_spaced; }
    void line(const QString& text)
    {
        if (m_blankWanted && !m_lines.isEmpty() && !m_lines.constLast().isEmpty())
            m_lines.append(QString());
        m_blankWanted = false;
        m_lines.append(text);
    }
    // A line break inside a paragraph may leave an empty line of its own.
    void emptyLine()
    {
        if (!m_lines.isEmpty() && !m_lines.constLast().isEmpty())
            m_lines.append(QString());
    }
    QStringList take()
    {
        while (!m_lines.isEmpty() && m_lines.constLast().isEmpty())
            m_lines.removeLast();
        return m_lines;
    }

private:
    QStringList m_lines;
    bool m_blankWanted = false;
    bool m_spaced = false;
};

// Characters that read as nothing useful in plain text become blanks or go; C1 control codes
// are the Windows-1252 characters a page meant (&#146; is a right quote).
QString cleanText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == QChar::ObjectReplacementCharacter)
            continue;
        if (u == QChar::Nbsp || u == u'\t')
            out += u' ';
        else if (u >= 0x80 && u <= 0x9f)
            out += DecodeWindows1252(QByteArray(1, char(u)));
        else
            out += c;
    }
    return out;
}

// An address worth showing behind a link's text: not an anchor on the page, not the text itself.
QString shownAddress(const QString& href, const QString& text)
{
    if (href.isEmpty() || href.startsWith(u'#'))
        return {};
    const QString bare = href.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive) ? href.mid(7) : href;
    const QString trimmed = text.trimmed();
    if (trimmed.compare(href, Qt::CaseInsensitive) == 0 || trimmed.compare(bare, Qt::CaseInsensitive) == 0)
        return {};
    return bare;
}

// The block's text with link addresses; line breaks stay as U+2028.
QString blockText(const QTextBlock& block)
{
    QString text;
    QString href;
    QString linkText;
    const auto closeLink = [&] {
        const QString address = shownAddress(href, linkText);
        if (!address.isEmpty())
            text += QStringLiteral(" (") + address + u')';
        href.clear();
        linkText.clear();
    };
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        const QString fragmentHref = format.isAnchor() ? format.anchorHref() : QString();
        if (fragmentHref != href)
            closeLink();
        href = fragmentHref;
        const QString part = cleanText(fragment.text());
        linkText += part;
        text += part;
    }
    closeLink();
    return text;
}

QString listPrefix(const QTextBlock& block)
{
    QTextList* list = block.textList();
    if (!list)
        return {};
    const QTextListFormat format = list->format();
    const QString indent(2 * std::max(0, format.indent() - 1), u' ');
    switch (format.style()) {
    case QTextListFormat::ListDisc:
    case QTextListFormat::ListCircle:
    case QTextListFormat::ListSquare:
        return indent + QStringLiteral("* ");
    default:
        return indent + list->itemText(block) + u' ';
    }
}

QString trimEnd(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    return s.left(end);
}

void writeBlock(const QTextBlock& block, LineWriter& out)
{
    const QTextBlockFormat format = block.blockFormat();
    // Paragraphs and headings carry margins, list items and plain breaks none.
    const bool spaced = !block.textList() && (format.topMargin() > 0 || format.bottomMargin() > 0);
    QString text = blockText(block);
    if (text.trimmed().isEmpty() && !text.contains(QChar::LineSeparator)) {
        if (spaced)
            out.separate();
        return;
    }
    if (spaced)
        out.separate();
    const QString prefix = listPrefix(block);
    const QStringList parts = text.split(QChar::LineSeparator);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString line = trimEnd(i == 0 ? parts[i].trimmed().isEmpty() ? QString() : prefix + parts[i].trimmed()
                                            : parts[i].trimmed());
        if (line.isEmpty()) {
            if (i + 1 < parts.size())
                out.emptyLine();
        } else {
            out.line(line);
        }
    }
    if (spaced)
        out.separate();
}

void writeFrame(QTextFrame* frame, LineWriter& out);

// The lines of one table cell, as they would stand on their own; `spaced` tells whether it holds
// paragraphs.
QStringList cellLines(const QTextTableCell& cell, bool* spaced)
{
    LineWriter cellOut;
    for (auto it = cell.begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame())
            writeFrame(child, cellOut);
        else if (it.currentBlock().isValid())
            writeBlock(it.currentBlock(), cellOut);
    }
    *spaced = cellOut.spaced();
    return cellOut.take();
}

// A row with one filled cell is layout: its lines stand as they are. Cells side by side share
// one line, joined by a tab.
void writeTable(QTextTable* table, LineWriter& out)
{
    out.separate();
    for (int row = 0; row < table->rows(); ++row) {
        QList<QStringList> cells;
        bool spaced = false;
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            if (cell.row() != row || cell.column() != column)
                continue; // covered by a spanning cell
            bool cellSpaced = false;
            const QStringList lines = cellLines(cell, &cellSpaced);
            spaced = spaced || cellSpaced;
            if (!lines.isEmpty())
                cells.append(lines);
        }
        if (cells.size() == 1) {
            // A row of paragraphs is a section of the page.
            if (spaced)
                out.separate();
            for (const QString& line : cells.constFirst()) {
                if (line.isEmpty())
                    out.separate();
                else
                    out.line(line);
            }
            if (spaced)
                out.separate();
        } else if (cells.size() > 1) {
            QStringList joined;
            for (const QStringList& lines : cells) {
                QStringList filled = lines;
                filled.removeAll(QString());
                joined.append(filled.join(u' '));
            }
            out.line(joined.join(u'\t'));
        }
    }
    out.separate();
}

void writeFrame(QTextFrame* frame, LineWriter& out)
{
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
        writeTable(table, out);
        return;
    }
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame())
            writeFrame(child, out);
        else if (it.currentBlock().isValid())
            writeBlock(it.currentBlock(), out);
    }
}

} // namespace

QString TextFromHtml(const QString& html)
{
    // Scripts, styles and the title are no text; the document reader would show what it does
    // not know.
    const html::Document parsed(html);
    QList<std::pair<html::Span, QString>> hidden;
    qsizetype hiddenUpTo = 0;
    for (const html::Element& element : parsed.elements()) {
        if (element.startTag.start < hiddenUpTo)
            continue;
        // A picture reads as nothing, as the object character it would be, which still carries a
        // link's address; the document reader would spend time growing with the square of their
        // number laying pictures out.
        if (element.name == u"img") {
            hidden.append({element.startTag, QString(QChar::ObjectReplacementCharacter)});
            continue;
        }
        // A link starts where the one before it ends, as the page's reader has it; the document
        // reader would nest each unclosed link in the last and spend time growing with the square
        // of their number.
        if (element.name == u"a" && element.startTag.isValid() && element.startTag.end > element.startTag.start) {
            hidden.append({element.startTag, QStringLiteral("</a>") + element.startTag.of(html)});
            continue;
        }
        if (element.name != u"script" && element.name != u"style" && element.name != u"title")
            continue;
        const html::Span whole{element.startTag.start,
                               element.endTag.isValid() ? element.endTag.end : element.content.end};
        hidden.append({whole, QString()});
        hiddenUpTo = whole.end;
    }
    const QString cleaned = html::replaceSpans(html, hidden);
    QTextDocument document;
    document.setHtml(cleaned);
    LineWriter out;
    writeFrame(document.rootFrame(), out);
    return out.take().join(QStringLiteral("\r\n"));
}

} // namespace editor
