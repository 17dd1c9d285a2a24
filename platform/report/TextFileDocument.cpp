/*
 * Treats a text file as a paged document with a fixed number of lines per page. open() reads the
 * whole file once in 1 MiB blocks. It records the byte offset at which every linesPerPage-th line
 * starts and checks whether the bytes form UTF-8, keeping only the offsets, the size and the line
 * count. lines() later reads one page's byte range from disk again, decodes it as UTF-8 or else as
 * Windows-1252, and splits it into lines. page() lays those lines out in a monospaced
 * QTextDocument on letter-size paper.
 */
#include "platform/report/TextFileDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPaintDevice>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>

#include <optional>

namespace report {

namespace {

// A null error pointer simply drops the message.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// 770 twips on every side.
constexpr double marginMm = 770.0 / 1440.0 * 25.4;
// Size of the monospaced font used in page().
constexpr double fontPoints = 12;

// Whether bytes fed block by block are valid UTF-8 (a sequence may span two blocks).
class Utf8Check
{
public:
    // m_pending counts the continuation bytes still owed by the last lead byte and carries over
    // between calls. Lead bytes C2–DF expect one, E0–EF two and F0–F4 three. C0, C1, F5–FF or an
    // unexpected continuation byte make the whole input invalid.
    bool feed(const QByteArray& bytes)
    {
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (m_pending > 0) {
                if ((byte & 0xC0) != 0x80)
                    return m_valid = false;
                --m_pending;
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                m_pending = 1;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                m_pending = 2;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                m_pending = 3;
            } else if (byte >= 0x80) {
                return m_valid = false;
            }
        }
        return m_valid;
    }
    // A file that ends partway through a sequence does not count as UTF-8.
    bool complete() const { return m_valid && m_pending == 0; }

private:
    int m_pending = 0;
    bool m_valid = true;
};

} // namespace

std::unique_ptr<TextFileDocument> TextFileDocument::open(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<TextFileDocument> doc(new TextFileDocument);
    doc->m_path = path;
    Utf8Check utf8;
    // pos is the byte offset in the file. inLine is set once the current line has a byte. afterCr
    // marks a CR that may be followed by an LF belonging to the same line end.
    qint64 pos = 0;
    bool inLine = false;
    bool afterCr = false;
    constexpr qint64 blockSize = 1 << 20;
    while (true) {
        const QByteArray block = file.read(blockSize);
        if (block.isEmpty())
            break;
        if (doc->m_utf8) {
            doc->m_utf8 = utf8.feed(block);
        }
        for (const char byte : block) {
            // An LF right after a CR finishes the same line end, so it does not start a new line.
            if (afterCr) {
                afterCr = false;
                if (byte == '\n') {
                    ++pos;
                    continue;
                }
            }
            if (!inLine) {
                if (doc->m_lineCount % linesPerPage == 0)
                    doc->m_pageStarts.push_back(pos);
                ++doc->m_lineCount;
                inLine = true;
            }
            if (byte == '\r') {
                inLine = false;
                afterCr = true;
            } else if (byte == '\n') {
                inLine = false;
            }
            ++pos;
        }
    }
    // read() returns an empty block on a failure as well as at the end of the file, so the error
    // is checked here.
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        return nullptr;
    }
    doc->m_utf8 = doc->m_utf8 && utf8.complete();
    doc->m_size = pos;
    return doc;
}

QString TextFileDocument::title() const
{
    return QFileInfo(m_path).fileName();
}

int TextFileDocument::pageCount() const
{
    return qMax<int>(1, int(m_pageStarts.size()));
}

QPageLayout TextFileDocument::pageLayout() const
{
    return QPageLayout(QPageSize(QPageSize::Letter),
                       QPageLayout::Portrait,
                       QMarginsF(marginMm, marginMm, marginMm, marginMm),
                       QPageLayout::Millimeter);
}

std::optional<QStringList> TextFileDocument::lines(int index, QString* error) const
{
    // An empty file shows as its single page with no lines.
    if (m_pageStarts.empty())
        return QStringList();
    if (index < 0 || index >= int(m_pageStarts.size())) {
        setError(error, QStringLiteral("%1 has no page %2.").arg(m_path).arg(index + 1));
        return std::nullopt;
    }
    QFile file(m_path);
    const qint64 start = m_pageStarts[size_t(index)];
    // A page's bytes run to the next page's start, or to the file size for the last page, and
    // include its final line end.
    const qint64 end = size_t(index) + 1 < m_pageStarts.size() ? m_pageStarts[size_t(index) + 1] : m_size;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start)) {
        setError(error, QStringLiteral("%1 cannot be read: %2").arg(m_path, file.errorString()));
        return std::nullopt;
    }
    QByteArray bytes = file.read(end - start);
    // A short read means the file has shrunk since open() indexed it.
    if (bytes.size() != end - start) {
        setError(error, QStringLiteral("%1 has changed since it was opened.").arg(m_path));
        return std::nullopt;
    }
    // The UTF-8 byte-order mark is dropped only at the file's start and only when decoding as
    // UTF-8.
    if (start == 0 && bytes.startsWith("\xEF\xBB\xBF") && m_utf8)
        bytes.remove(0, 3);
    QString text;
    if (m_utf8) {
        text = QString::fromUtf8(bytes);
    } else {
        QStringDecoder ansi("windows-1252");
        // If the Windows-1252 codec is unavailable, the bytes are decoded as Latin-1.
        text = ansi.isValid() ? ansi.decode(bytes) : QString::fromLatin1(bytes);
    }
    QStringList result;
    qsizetype lineStart = 0;
    // "a\r\nb\rc\n" gives ["a", "b", "c"]. A final line end adds no empty line.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        result << text.mid(lineStart, i - lineStart);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        lineStart = i + 1;
    }
    // The last line of the file may have no line end.
    if (lineStart < text.size())
        result << text.mid(lineStart);
    return result;
}

std::unique_ptr<QTextDocument> TextFileDocument::page(int index, QPaintDevice& device, QString* error) const
{
    const std::optional<QStringList> text = lines(index, error);
    if (!text)
        return nullptr;
    auto doc = std::make_unique<QTextDocument>();
    // Fonts are measured at the target device's resolution, so the layout matches what is printed
    // or drawn.
    doc->documentLayout()->setPaintDevice(&device);
    // Zero document margin: the width set below is the page layout's paint rect, which already
    // leaves out the page margins.
    doc->setDocumentMargin(0);
    doc->setUndoRedoEnabled(false);
    // Fixed pitch: logs align their columns with blanks.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(fontPoints);
    font.setBold(false);
    font.setItalic(false);
    doc->setDefaultFont(font);
    doc->setTextWidth(pageLayout().paintRectPixels(device.logicalDpiX()).width());
    QTextCharFormat plain;
    plain.setFont(font);
    QTextCursor cursor(doc.get());
    cursor.beginEditBlock();
    cursor.setCharFormat(plain);
    // The first line goes into the document's existing first block, and each later line opens a
    // new block, so N lines give N paragraphs.
    for (qsizetype i = 0; i < text->size(); ++i) {
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), plain);
        cursor.insertText(text->at(i), plain);
    }
    cursor.endEditBlock();
    return doc;
}

} // namespace report
