/*
 * Writes an opened Report to a file as PDF, RTF, HTML or plain text. exportReport opens a
 * QSaveFile and calls one writer per format. The three text-based writers send their output
 * through a Sink, which buffers it and keeps the first write failure. They read the rows in one
 * pass through forEachRow, which also carries the caller's progress callback. writePdf instead
 * draws each page of the PagedDocument through paintPage. A writer that returns false with an
 * empty error was cancelled by progress, and exportReport then discards the partial file just as
 * on failure.
 */
#include "platform/report/ReportExport.h"

#include "platform/report/Report.h"

#include <QFileInfo>
#include <QIODevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace report {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Collects output and hands it to the device in blocks; remembers the first failure.
class Sink
{
public:
    explicit Sink(QIODevice& out)
        : m_out(out)
    {}
    Sink& operator<<(const QByteArray& bytes)
    {
        // Output reaches the device in blocks over 64 KiB, not per fragment. The rest waits for
        // flush, so every writer ends with finish.
        m_buffer += bytes;
        if (m_buffer.size() > (1 << 16))
            flush();
        return *this;
    }
    Sink& operator<<(const QString& text) { return *this << text.toUtf8(); }
    Sink& operator<<(const char* text) { return *this << QByteArray(text); }
    bool flush()
    {
        // After the first short write the flag stays false and later blocks are dropped unwritten,
        // so a failure is reported once, at finish.
        if (m_ok && !m_buffer.isEmpty() && m_out.write(m_buffer) != m_buffer.size())
            m_ok = false;
        m_buffer.clear();
        return m_ok;
    }
    bool ok() const { return m_ok; }
    // The device's own message; it is read once flush has failed.
    QString error() const { return m_out.errorString(); }

private:
    QIODevice& m_out;
    QByteArray m_buffer;
    bool m_ok = true;
};

// Every row of the report through `row`, telling the progress every 1000 rows. False when the
// rows cannot be read (error set) or the progress stopped it (error left empty).
bool forEachRow(const Report& report,
                const ExportProgress& progress,
                const std::function<void(const QStringList&)>& row,
                QString* error)
{
    qint64 done = 0;
    bool stopped = false;
    const bool read = report.readRows(
        0,
        report.rowCount(),
        [&](const QStringList& texts) {
            row(texts);
            ++done;
            // Progress is asked after the row has been handed on, with the count so far. For 2,500
            // rows it is asked at 1,000 and 2,000, and false stops the read at that row.
            if (progress && done % 1000 == 0 && !progress(done, report.rowCount())) {
                stopped = true;
                return false;
            }
            return true;
        },
        error);
    // Cancelling clears anything readRows put in the error, so callers can tell a stop (empty
    // error) from a read failure.
    if (stopped && error)
        error->clear();
    return read && !stopped;
}

QString html(const QString& text)
{
    return text.toHtmlEscaped();
}

// Writes what is still buffered. That failure, or an earlier one, becomes the device's error text.
bool finish(Sink& sink, QString* error)
{
    if (!sink.flush()) {
        setError(error, sink.error());
        return false;
    }
    return true;
}

} // namespace

QByteArray rtfEscaped(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(c);
        } else if (c == u'\r') {
            // A CR LF pair is one break: the LF is skipped so it does not add a second \line.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += "\\line ";
        } else if (c == u'\n') {
            out += "\\line ";
        } else if (c == u'\t') {
            out += "\\tab ";
        } else if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else if (c < 0x80) {
            out += char(c);
        } else {
            // Signed 16-bit, one per UTF-16 unit; for readers without Unicode the Latin-1 byte
            // where there is one, else "?".
            out += "\\u" + QByteArray::number(qint16(c));
            if (c >= 0xA0 && c <= 0xFF)
                out += "\\'" + QByteArray::number(int(c), 16);
            else
                out += '?';
        }
    }
    return out;
}

bool writeHtml(const Report& report, QIODevice& out, const ExportProgress& progress, QString* error)
{
    Sink sink(out);
    const ReportDefinition& def = report.definition();
    // Every caption and value passes through toHtmlEscaped, so stored text shows as written and
    // never as markup.
    sink << "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>" << html(def.title)
         << "</title>\r\n<style>\r\nbody { font-family: sans-serif; font-size: " << QByteArray::number(def.fontSize)
         << "pt; }\r\ntable { border-collapse: collapse; margin-top: 1em; }\r\n"
            "th, td { border: 1px solid #999; padding: 2px 6px; text-align: left; vertical-align: top; }\r\n"
            "td.number { text-align: right; }\r\n</style>\r\n</head>\r\n<body>\r\n<h1>"
         << html(def.title) << "</h1>\r\n";
    for (const auto& [caption, value] : report.headerLines())
        sink << "<p><b>" << html(caption) << "</b> " << html(value) << "</p>\r\n";
    // Record lines become a two-column table of caption and value.
    if (!report.recordLines().isEmpty()) {
        sink << "<table>\r\n";
        for (const auto& [caption, value] : report.recordLines())
            sink << "<tr><th>" << html(caption) << "</th><td>" << html(value) << "</td></tr>\r\n";
        sink << "</table>\r\n";
    }
    if (!def.columns.isEmpty()) {
        // With columns but no rows, only emptyText is written, and nothing at all when it is
        // empty.
        if (report.rowCount() == 0) {
            if (!def.emptyText.isEmpty())
                sink << "<p>" << html(def.emptyText) << "</p>\r\n";
        } else {
            sink << "<table>\r\n<thead>\r\n<tr>";
            for (const ReportColumn& column : def.columns)
                sink << "<th>" << html(column.caption) << "</th>";
            sink << "</tr>\r\n</thead>\r\n<tbody>\r\n";
            if (!forEachRow(
                    report,
                    progress,
                    [&](const QStringList& texts) {
                        sink << "<tr>";
                        // texts has one entry per definition column, in column order, so c also
                        // indexes def.columns.
                        for (qsizetype c = 0; c < texts.size(); ++c)
                            sink << (def.columns[c].alignRight ? "<td class=\"number\">" : "<td>") << html(texts[c])
                                 << "</td>";
                        sink << "</tr>\r\n";
                    },
                    error))
                return false;
            sink << "</tbody>\r\n</table>\r\n";
        }
    }
    sink << "</body>\r\n</html>\r\n";
    return finish(sink, error);
}

bool writeRtf(const Report& report, QIODevice& out, const ExportProgress& progress, QString* error)
{
    Sink sink(out);
    const ReportDefinition& def = report.definition();
    const QPageLayout& layout = def.pageLayout;
    // One point is 20 twips; Letter paper, 612 points wide, becomes \paperw12240.
    const auto twips = [](qreal points) { return QByteArray::number(qRound(points * 20)); };
    const QRectF paper = layout.fullRect(QPageLayout::Point);
    const QMarginsF margins = layout.margins(QPageLayout::Point);
    const qreal bodyWidth = paper.width() - margins.left() - margins.right();
    // \fs counts half-points, so a 10-point font gives \fs20. The title uses 3.2 times the size:
    // \fs32, that is 16 points, for that font.
    const QByteArray size = QByteArray::number(qRound(def.fontSize * 2));
    const QByteArray plain = "\\plain\\f0\\fs" + size + ' ';

    sink << "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}}\r\n"
         << "\\paperw" << twips(paper.width()) << "\\paperh" << twips(paper.height()) << "\\margl"
         << twips(margins.left()) << "\\margr" << twips(margins.right()) << "\\margt" << twips(margins.top())
         << "\\margb" << twips(margins.bottom()) << "\r\n";
    sink << "\\pard\\sa200\\plain\\f0\\b\\fs" << QByteArray::number(qRound(def.fontSize * 3.2)) << " "
         << rtfEscaped(def.title) << "\\par\r\n";
    for (const auto& [caption, value] : report.headerLines())
        sink << "\\pard\\sa60" << plain << "{\\b " << rtfEscaped(caption) << "} " << rtfEscaped(value) << "\\par\r\n";

    // One table row: cells at the given right edges (twips).
    const auto row =
        [&](const QList<QByteArray>& edges, const QList<QString>& texts, bool bold, const QList<bool>& right) {
            sink << "\\trowd\\trgaph60";
            for (const QByteArray& edge : edges)
                sink << "\\cellx" << edge;
            sink << "\r\n";
            // right.value(c) is false past the list's end, so the record table, given an empty
            // list, is all left-aligned.
            for (qsizetype c = 0; c < texts.size(); ++c) {
                sink << "\\pard\\intbl" << (right.value(c) ? "\\qr" : "\\ql") << plain << (bold ? "\\b " : "")
                     << rtfEscaped(texts[c]) << "\\cell\r\n";
            }
            sink << "\\row\r\n";
        };

    if (!report.recordLines().isEmpty()) {
        // Record lines form two cells: the caption ends at 60% of the body width and the value at
        // its right edge.
        const QList<QByteArray> edges{twips(bodyWidth * 0.6), twips(bodyWidth)};
        for (const auto& [caption, value] : report.recordLines())
            row(edges, {caption, value}, false, {});
        sink << "\\pard\\par\r\n";
    }
    if (!def.columns.isEmpty()) {
        if (report.rowCount() == 0) {
            if (!def.emptyText.isEmpty())
                sink << "\\pard" << plain << rtfEscaped(def.emptyText) << "\\par\r\n";
        } else {
            // Cell right edges are the running sum of widths scaled to the body: widths 20, 30 and
            // 50 on a 540-point body end at 108, 270 and 540 points, which is 2160, 5400 and 10800
            // twips. The parser accepts widths from 1 to 200, so total is non-zero for its
            // definitions.
            int total = 0;
            for (const ReportColumn& column : def.columns)
                total += column.width;
            QList<QByteArray> edges;
            QList<bool> right;
            int sum = 0;
            for (const ReportColumn& column : def.columns) {
                sum += column.width;
                edges << twips(bodyWidth * sum / total);
                right << column.alignRight;
            }
            row(edges, report.columnCaptions(), true, right);
            if (!forEachRow(
                    report, progress, [&](const QStringList& texts) { row(edges, texts, false, right); }, error))
                return false;
            sink << "\\pard\\par\r\n";
        }
    }
    sink << "}\r\n";
    return finish(sink, error);
}

bool writeText(const Report& report, QIODevice& out, const ExportProgress& progress, QString* error)
{
    Sink sink(out);
    const ReportDefinition& def = report.definition();
    // Plain UTF-8 with CRLF line ends; nothing is escaped or wrapped.
    sink << def.title << "\r\n";
    for (const auto& [caption, value] : report.headerLines())
        sink << (caption.isEmpty() ? value : caption + QLatin1Char(' ') + value) << "\r\n";
    if (!report.recordLines().isEmpty()) {
        // Captions are padded to the longest one so values line up: with captions "Id" and
        // "Customer", each value starts 10 characters in.
        qsizetype width = 0;
        for (const auto& line : report.recordLines())
            width = qMax(width, line.first.size());
        sink << "\r\n";
        for (const auto& [caption, value] : report.recordLines())
            sink << caption.leftJustified(width) << "  " << value << "\r\n";
    }
    if (!def.columns.isEmpty()) {
        sink << "\r\n";
        if (report.rowCount() == 0) {
            // The empty text is written even when it is empty, leaving a blank line.
            sink << def.emptyText << "\r\n";
        } else {
            const auto line = [&](const QStringList& texts) {
                QString text;
                for (qsizetype c = 0; c < texts.size(); ++c) {
                    const ReportColumn& column = def.columns[c];
                    if (c > 0)
                        text += QLatin1String("  ");
                    // The last left-aligned column is not padded, so lines have no trailing
                    // spaces, while right-aligned ones always pad. A longer value is neither
                    // padded nor cut and pushes later columns right. Widths 4 and 6 with "ab" and
                    // "cd", both left-aligned, give "ab    cd".
                    const bool last = c + 1 == texts.size();
                    if (column.alignRight)
                        text += texts[c].rightJustified(column.width);
                    else
                        text += last ? texts[c] : texts[c].leftJustified(column.width);
                }
                // Values are text: line breaks inside one would split the row.
                text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
                sink << text << "\r\n";
            };
            line(report.columnCaptions());
            // Each rule is a run of dashes as long as its column's width. It goes through the same
            // layout as the rows, under the captions.
            QStringList rules;
            for (const ReportColumn& column : def.columns)
                rules << QString(column.width, QLatin1Char('-'));
            line(rules);
            if (!forEachRow(report, progress, line, error))
                return false;
        }
    }
    return finish(sink, error);
}

// Qt's PDF engine takes a 10 MB buffer for every page it compresses. With glibc's defaults each
// one grows the heap and trims it back, which costs more than drawing the page; keeping such
// blocks on the heap makes a 2,500-page export three times faster. Set once for the process.
static void keepLargeBlocksOnTheHeap()
{
#ifdef __GLIBC__
    // The static's initializer runs once per process, even when the first calls come at the same
    // time.
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
        return true;
    }();
    Q_UNUSED(done);
#endif
}

bool writePdf(const PagedDocument& document, QIODevice& out, const ExportProgress& progress, QString* error)
{
    keepLargeBlocksOnTheHeap();
    QPdfWriter writer(&out);
    // Pages are drawn whole, margins included, as on screen: the painter starts at the paper's corner.
    QPageLayout layout = document.pageLayout();
    layout.setMode(QPageLayout::FullPageMode);
    writer.setPageLayout(layout);
    writer.setTitle(document.title());
    writer.setCreator(QStringLiteral("Postvane"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        setError(error, QStringLiteral("The PDF file cannot be started."));
        return false;
    }
    const int pages = document.pageCount();
    // painter.begin opens the first page, so newPage is needed only from the second page on.
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !writer.newPage()) {
            setError(error, QStringLiteral("The PDF file cannot take another page."));
            return false;
        }
        if (!paintPage(painter, document, i, writer, error))
            return false;
        // Progress is told after each page, as pages done and total. False cancels, and the error
        // is cleared as in forEachRow.
        if (progress && !progress(i + 1, pages)) {
            if (error)
                error->clear();
            return false;
        }
    }
    if (!painter.end()) {
        setError(error, QStringLiteral("The PDF file cannot be finished."));
        return false;
    }
    return true;
}

bool exportReport(
    const Report& report, ExportFormat format, const QString& path, const ExportProgress& progress, QString* error)
{
    // QSaveFile writes beside the target and replaces it only on commit, so a failed or cancelled
    // export leaves any existing file unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
        return false;
    }
    QString why;
    bool written = false;
    switch (format) {
    case ExportFormat::Pdf:
        written = writePdf(report, file, progress, &why);
        break;
    case ExportFormat::Rtf:
        written = writeRtf(report, file, progress, &why);
        break;
    case ExportFormat::Html:
        written = writeHtml(report, file, progress, &why);
        break;
    case ExportFormat::Text:
        written = writeText(report, file, progress, &why);
        break;
    }
    // `why` is empty after a cancellation, so the caller then gets an empty error and no file.
    if (!written) {
        file.cancelWriting();
        setError(error, why);
        return false;
    }
    if (!file.commit()) {
        setError(error, QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace report
