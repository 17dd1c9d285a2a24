/*
 * Builds a paged report over a read-only SQL record source. open copies the source's rows once
 * into a temporary snapshot table, maps the definition's columns to the snapshot's, and resolves
 * header and record lines from the given fields and the first row. page() then lays out one page
 * on request: the heading, the record lines on the first page, and that page's slice of rows read
 * by rowid range through readRows. valueText turns every shown value into text, and rowsPerPage
 * sets both pageCount and each page's slice.
 */
#include "platform/report/Report.h"

#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <QAbstractTextDocumentLayout>
#include <QLocale>
#include <QPaintDevice>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace report {

namespace {

// Lives in the temp schema of the report's own connection, so each open report has its own copy.
constexpr const char* snapshotTable = "pv_report_rows";

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// A record source as a subquery: without the closing ';' some sources carry.
QString withoutTerminator(QString sql)
{
    sql = sql.trimmed();
    while (sql.endsWith(QLatin1Char(';')))
        sql = sql.chopped(1).trimmed();
    return sql;
}

// "12" gives 12 and "1a" gives -1; a -1 makes the QDate or QTime invalid, so the text falls
// through to db::parseDateTime.
int digits(const QString& text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// A stored date as the wall-clock date and time it names. The stored form is read directly and
// kept in UTC terms: a local-time QDateTime would look up the time zone for every row.
std::optional<QDateTime> storedDateTime(const QString& text)
{
    // The fast path takes the two fixed forms of 10 and 19 characters with '-' at positions 4 and
    // 7; the time is read only when a blank stands at position 10.
    if ((text.size() == 19 || text.size() == 10) && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')) {
        const QDate date(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2));
        QTime time(0, 0);
        if (text.size() == 19 && text.at(10) == QLatin1Char(' '))
            time = QTime(digits(text, 11, 2), digits(text, 14, 2), digits(text, 17, 2));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    // Other forms go to db::parseDateTime; its date and time are restamped as UTC so both paths
    // give the same kind of value.
    const std::optional<QDateTime> parsed = db::parseDateTime(text);
    if (!parsed)
        return std::nullopt;
    return QDateTime(parsed->date(), parsed->time(), Qt::UTC);
}

// Lengths in text formats (margins, tab stops) are in pixels of a 96 dpi screen; the layout scales
// them to the device it lays out for.
constexpr qreal formatDpi = 96;

qreal pixels(qreal points, const QPaintDevice&)
{
    // 12 points are 12 × 96 / 72 = 16 format pixels.
    return points * formatDpi / 72.0;
}

// The character and block formats every page uses.
struct PageFormats
{
    PageFormats(const ReportDefinition& definition, QPaintDevice& device)
    {
        // Sizes follow the definition's font size: at 10 pt the title is 16 pt, the gap under it 8
        // pt and the gap above a table 10 pt, each converted to format pixels.
        plain.setFontPointSize(definition.fontSize);
        bold = plain;
        bold.setFontWeight(QFont::Bold);
        title = bold;
        title.setFontPointSize(definition.fontSize * 1.6);
        titleBlock.setBottomMargin(pixels(definition.fontSize * 0.8, device));
        lineBlock.setBottomMargin(pixels(2, device));
        table.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        table.setCellPadding(pixels(2, device));
        table.setCellSpacing(0);
        table.setTopMargin(pixels(definition.fontSize, device));
        table.setBorder(0);
    }

    QTextCharFormat plain;
    QTextCharFormat bold;
    QTextCharFormat title;
    QTextBlockFormat titleBlock;
    QTextBlockFormat lineBlock;
    QTextTableFormat table;
};

// The title, then the header lines as a bold caption and its value.
void writeHeading(QTextCursor& cursor,
                  const PageFormats& formats,
                  const QString& title,
                  const QList<QPair<QString, QString>>& headerLines)
{
    // The title goes into the document's existing first block, so the page does not start with an
    // empty line.
    cursor.setBlockFormat(formats.titleBlock);
    cursor.insertText(title, formats.title);
    for (const auto& [caption, value] : headerLines) {
        cursor.insertBlock(formats.lineBlock, formats.plain);
        if (!caption.isEmpty())
            cursor.insertText(caption + QLatin1Char(' '), formats.bold);
        cursor.insertText(value, formats.plain);
    }
}

// The first page's record lines: a table of captions and values.
void writeRecordLines(QTextCursor& cursor,
                      const PageFormats& formats,
                      const QList<QPair<QString, QString>>& recordLines)
{
    QTextTableFormat recordFormat = formats.table;
    recordFormat.setColumnWidthConstraints(
        {QTextLength(QTextLength::PercentageLength, 60), QTextLength(QTextLength::PercentageLength, 40)});
    QTextTable* table = cursor.insertTable(int(recordLines.size()), 2, recordFormat);
    for (int row = 0; row < recordLines.size(); ++row) {
        table->cellAt(row, 0).firstCursorPosition().insertText(recordLines[row].first, formats.bold);
        table->cellAt(row, 1).firstCursorPosition().insertText(recordLines[row].second, formats.plain);
    }
    // insertTable leaves the cursor in the first cell; moving to the end puts what follows after
    // the table.
    cursor.movePosition(QTextCursor::End);
}

void writeEmptyText(QTextCursor& cursor,
                    const PageFormats& formats,
                    const ReportDefinition& definition,
                    QPaintDevice& device)
{
    QTextBlockFormat emptyBlock;
    // A top margin of one font size sets the text apart from what precedes it.
    emptyBlock.setTopMargin(pixels(definition.fontSize, device));
    cursor.insertBlock(emptyBlock, formats.plain);
    cursor.insertText(definition.emptyText, formats.plain);
}

// One block a row with a tab stop a column: far cheaper to lay out than a table, and a page of a
// 100,000-row report is laid out for every page of its export.
struct RowLayout
{
    RowLayout(const ReportDefinition& definition, qreal textWidth, QPaintDevice& device)
    {
        // textWidth is in device pixels and tab positions are in 96-dpi format pixels, hence the
        // conversion. Each column spans its share of width over the sum of widths: 600 format
        // pixels and widths 2, 1, 1 end the columns at 300, 450 and 600.
        const qreal width = textWidth * formatDpi / device.logicalDpiX();
        int total = 0;
        for (const ReportColumn& column : definition.columns)
            total += column.width;
        QList<QTextOption::Tab> tabs;
        qreal start = 0;
        for (qsizetype c = 0; c < definition.columns.size(); ++c) {
            const ReportColumn& column = definition.columns[c];
            const qreal end = start + width * column.width / total;
            // A right-aligned column gets a right tab 4 points (5.33 pixels) inside its end; a
            // left-aligned one gets a left tab at its start, except the first, which starts the
            // line. With the third column above right-aligned, that gives a left tab at 300, a
            // right tab at 594.67, and tabBefore false, true, true.
            if (column.alignRight)
                tabs << QTextOption::Tab(end - pixels(4, device), QTextOption::RightTab);
            else if (c > 0)
                tabs << QTextOption::Tab(start, QTextOption::LeftTab);
            tabBefore << (column.alignRight || c > 0);
            start = end;
        }
        rowBlock.setTabPositions(tabs);
        rowBlock.setBottomMargin(pixels(1.5, device));
        captionBlock = rowBlock;
        captionBlock.setTopMargin(pixels(definition.fontSize, device));
        // Captions stand one font size below what precedes them, with a full-width rule under
        // them.
        captionBlock.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                                 QTextLength(QTextLength::PercentageLength, 100));
    }

    QString line(const QStringList& texts) const
    {
        QString line;
        for (qsizetype c = 0; c < texts.size(); ++c) {
            // value(c) is false past the last column, so extra texts follow without a tab.
            if (tabBefore.value(c))
                line += QLatin1Char('\t');
            QString value = texts[c];
            // A row is one line of text: breaks and tabs inside a value become blanks.
            for (QChar& ch : value) {
                if (ch == QLatin1Char('\t') || ch == QLatin1Char('\n') || ch == QLatin1Char('\r') ||
                    ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator)
                    ch = QLatin1Char(' ');
            }
            line += value;
        }
        return line;
    }

    QList<bool> tabBefore;
    QTextBlockFormat rowBlock;
    QTextBlockFormat captionBlock;
};

// The page's rows under the column captions.
bool writeRows(const Report& report,
               int index,
               QTextCursor& cursor,
               const PageFormats& formats,
               QPaintDevice& device,
               QString* error)
{
    const ReportDefinition& definition = report.definition();
    const int rows = report.rowsOnPage(index);
    // An index below 0 or past the last page gets zero rows and is refused here.
    if (rows <= 0) {
        setError(error, QStringLiteral("The report has no page %1.").arg(index + 1));
        return false;
    }
    const RowLayout layout(definition, cursor.document()->textWidth(), device);
    cursor.insertBlock(layout.captionBlock, formats.bold);
    cursor.insertText(layout.line(report.columnCaptions()), formats.bold);
    // Rows of page index start after row index × rowsPerPage: page 2 at 50 a page reads rowids 101
    // to 150. The callback always returns true, so the whole slice is written.
    return report.readRows(
        qint64(index) * definition.rowsPerPage,
        rows,
        [&](const QStringList& texts) {
            cursor.insertBlock(layout.rowBlock, formats.plain);
            cursor.insertText(layout.line(texts), formats.plain);
            return true;
        },
        error);
}

} // namespace

Report::~Report() = default;

std::unique_ptr<Report> Report::open(ReportDefinition definition,
                                     const QString& databasePath,
                                     const QString& recordSource,
                                     QHash<QString, QString> fields,
                                     ReportOptions options,
                                     QString* error)
{
    std::unique_ptr<Report> report(new Report);
    report->m_definition = std::move(definition);
    report->m_options = std::move(options);
    QString why;
    if (!report->m_conn.open(databasePath, &why, db::Connection::OpenMode::ReadOnly)) {
        setError(error, why);
        return nullptr;
    }
    const QString source = withoutTerminator(recordSource);
    // The source is checked as a read-only query before it is run inside CREATE TABLE.
    if (!db::isReadOnlyQuery(report->m_conn, source, &why)) {
        setError(error, QStringLiteral("The rows of the report cannot be read: ") + why);
        return nullptr;
    }
    report->m_table = QStringLiteral("temp.") + db::quoteIdent(QString::fromLatin1(snapshotTable));
    // The rows once, in the source's order: row n of the report is rowid n of the snapshot. The
    // source stays the outer query, so its ORDER BY holds.
    if (!report->m_conn.exec(QStringLiteral("CREATE TABLE %1 AS %2").arg(report->m_table, source), &why)) {
        setError(error, QStringLiteral("The rows of the report cannot be read: ") + why);
        return nullptr;
    }
    report->m_rowCount =
        db::scalar(report->m_conn, QStringLiteral("SELECT count(*) FROM ") + report->m_table, {}, &why).toLongLong();

    // Row 1 gives the column positions for the definition's columns and lines; with no rows
    // hasFirst is false, and column lines get empty values.
    db::Statement first(report->m_conn, QStringLiteral("SELECT * FROM %1 WHERE rowid = 1").arg(report->m_table));
    const bool hasFirst = first.next();
    if (first.hasError()) {
        setError(error, first.error());
        return nullptr;
    }
    for (const ReportColumn& column : report->m_definition.columns) {
        const int index = first.columnIndex(column.column);
        if (index < 0) {
            setError(error,
                     QStringLiteral("The report \"%1\" shows the column %2, which its rows do not have.")
                         .arg(report->m_definition.name, column.column));
            return nullptr;
        }
        // m_columnIndexes follows the definition's column order, which readRows relies on to pair
        // each value with its column's format.
        report->m_columnIndexes.append(index);
    }

    // A line takes its field when it names one, else its column from the first row, else its own
    // text; a field not given or a column not present aborts open with the report's name in the
    // error.
    const auto resolve = [&](const QList<ReportLine>& lines, QList<QPair<QString, QString>>& out) {
        for (const ReportLine& line : lines) {
            QString value = line.text;
            if (!line.field.isEmpty()) {
                if (!fields.contains(line.field)) {
                    setError(error,
                             QStringLiteral("The report \"%1\" shows the field %2, which it is not given.")
                                 .arg(report->m_definition.name, line.field));
                    return false;
                }
                value = fields.value(line.field);
            } else if (!line.column.isEmpty()) {
                const int index = first.columnIndex(line.column);
                if (index < 0) {
                    setError(error,
                             QStringLiteral("The report \"%1\" shows the column %2, which its rows do not have.")
                                 .arg(report->m_definition.name, line.column));
                    return false;
                }
                value = hasFirst ? report->valueText(first.value(index), line.format) : QString();
            }
            out.append({line.caption, value});
        }
        return true;
    };
    if (!resolve(report->m_definition.header, report->m_headerLines) ||
        !resolve(report->m_definition.record, report->m_recordLines))
        return nullptr;
    return report;
}

QString Report::valueText(const QVariant& value, ValueFormat format) const
{
    if (value.isNull())
        return {};
    // Doubles get 15 significant digits, so 0.1 shows as 0.1 and 1e20 as 1e+20.
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    const QString text = value.toString();
    // Date columns show the options' dateText when it is set, else the system locale's short form;
    // text in no known date form is shown as stored.
    if (format == ValueFormat::Date) {
        const std::optional<QDateTime> when = storedDateTime(text);
        if (when)
            return m_options.dateText ? m_options.dateText(*when)
                                      : QLocale::system().toString(*when, QLocale::ShortFormat);
    }
    return text;
}

QStringList Report::columnCaptions() const
{
    QStringList captions;
    for (const ReportColumn& column : m_definition.columns)
        captions << column.caption;
    return captions;
}

int Report::pageCount() const
{
    // One page even with no rows or no columns, so the heading has a page; 101 rows at 50 a page
    // give (101 + 49) / 50 = 3.
    if (m_definition.columns.isEmpty() || m_rowCount == 0)
        return 1;
    return int((m_rowCount + m_definition.rowsPerPage - 1) / m_definition.rowsPerPage);
}

int Report::rowsOnPage(int index) const
{
    if (m_definition.columns.isEmpty() || index < 0 || index >= pageCount())
        return 0;
    const qint64 first = qint64(index) * m_definition.rowsPerPage;
    // The last page takes the remainder: with 101 rows, page 2 holds min(50, 101 − 100) = 1 row; a
    // report without rows gets 0 on its one page.
    return int(qMin<qint64>(m_definition.rowsPerPage, m_rowCount - first));
}

bool Report::readRows(qint64 first,
                      qint64 count,
                      const std::function<bool(const QStringList&)>& row,
                      QString* error) const
{
    if (m_definition.columns.isEmpty() || count <= 0)
        return true;
    // Rows are the rowid range (first, first + count]; snapshot rowids start at 1, so first is a
    // 0-based row offset. A callback that returns false stops the read, and that still counts as
    // success.
    db::Statement rows(m_conn,
                       QStringLiteral("SELECT * FROM %1 WHERE rowid > ? AND rowid <= ? ORDER BY rowid").arg(m_table));
    rows.bind(1, first).bind(2, first + count);
    QStringList texts;
    while (rows.next()) {
        texts.clear();
        for (int i = 0; i < m_columnIndexes.size(); ++i)
            texts << valueText(rows.value(m_columnIndexes[i]), m_definition.columns[i].format);
        if (!row(texts))
            return true;
    }
    if (rows.hasError()) {
        setError(error, rows.error());
        return false;
    }
    return true;
}

std::unique_ptr<QTextDocument> Report::page(int index, QPaintDevice& device, QString* error) const
{
    auto doc = std::make_unique<QTextDocument>();
    // Laid out for the device, so fonts measure in its pixels; the width is the printable width at
    // its horizontal dpi, the same number RowLayout converts back to format pixels.
    doc->documentLayout()->setPaintDevice(&device);
    // No document margin: paintPage already places the page at the body's corner.
    doc->setDocumentMargin(0);
    doc->setUndoRedoEnabled(false);
    QFont font(m_definition.fontFamily);
    font.setPointSizeF(m_definition.fontSize);
    doc->setDefaultFont(font);
    doc->setTextWidth(m_definition.pageLayout.paintRectPixels(device.logicalDpiX()).width());
    const PageFormats formats(m_definition, device);

    QTextCursor cursor(doc.get());
    // One edit block: the page is laid out once, not after every cell.
    cursor.beginEditBlock();
    writeHeading(cursor, formats, m_definition.title, m_headerLines);
    // Record lines appear on the first page only; without columns there are no rows at all, and a
    // report without rows shows emptyText on its first page instead.
    if (index == 0 && !m_recordLines.isEmpty())
        writeRecordLines(cursor, formats, m_recordLines);
    if (!m_definition.columns.isEmpty()) {
        if (m_rowCount == 0) {
            if (index == 0 && !m_definition.emptyText.isEmpty())
                writeEmptyText(cursor, formats, m_definition, device);
        } else if (!writeRows(*this, index, cursor, formats, device, error)) {
            return nullptr;
        }
    }
    cursor.endEditBlock();
    return doc;
}

} // namespace report
