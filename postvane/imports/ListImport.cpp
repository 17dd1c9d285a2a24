/*
 * Reads an import file's header line, maps the user's field choices onto the list table's columns
 * and writes each line of the file as one row, with the import time in AddedDate.
 * RowWriter::prepare builds the INSERT statements for the chosen columns, matchHeader moves each
 * choice to where its header name now stands in the file, and write turns the fields into values
 * and stores them, one row at a time or 32 at a time in bulk mode. Pending rows and counts live in
 * the writer between calls; after the last write, flush stores the rows still pending.
 * importSummary turns the resulting ImportTally into the lines shown to the user.
 */
#include "postvane/imports/ListImport.h"

#include "common/core/Configuration.h"
#include "common/core/NameList.h"
#include "common/core/SettingKeys.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/textreader/TextReader.h"
#include "postvane/imports/ImportValues.h"

#include <QFileInfo>

#include <cmath>

namespace imports {

namespace {

// Caps how much of the file the reader scans to guess the encoding, so the header check stays
// quick on large files.
constexpr qint64 headerScanBytes = 4 * 1024 * 1024;
// Each bulk statement carries this many rows; with 3 mapped columns plus AddedDate that is 32 × 4
// = 128 parameters.
constexpr int bulkRowsPerInsert = 32;

// The first `size` characters, never ending in half a surrogate pair.
QString cut(const QString& text, int size)
{
    if (size <= 0 || text.size() <= size)
        return text;
    QString left = text.left(size);
    // With size 5 and a surrogate pair at positions 4 and 5, left(5) ends in the high half, which
    // is dropped, leaving 4 units.
    if (left.back().isHighSurrogate())
        left.chop(1);
    return left;
}

} // namespace

int importColumnIndex(const QString& column)
{
    for (int i = 0; i < importColumnCount; ++i) {
        // Matches ignoring case; -1 when no import column has that name.
        if (column.compare(QLatin1String(importColumns[size_t(i)].column), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

HeaderLine checkHeaderLine(const QString& path)
{
    HeaderLine header;
    if (!QFileInfo(path).isFile()) {
        header.result = HeaderLine::Result::Missing;
        return header;
    }
    textreader::TextReader reader;
    reader.setFileName(path);
    reader.setFieldSeparator(QLatin1Char(','));
    reader.setQuotedFields(true);
    reader.setSkipBlankLines(true);
    // The window waits for this check: it looks at the start of the file only.
    reader.setEncodingScanLimit(headerScanBytes);
    if (!reader.open()) {
        // The reader's error text is returned together with whatever result the HeaderLine was
        // created with.
        header.error = reader.errorString();
        return header;
    }
    for (int i = 1; i <= reader.fieldCount(); ++i)
        header.fields << reader.field(i);
    reader.stop();
    // Joining with commas finds an '@' exactly when some field holds one; such a first line is
    // taken to be data rather than a header, and its fields are discarded.
    header.result = header.fields.join(QLatin1Char(',')).contains(QLatin1Char('@')) ? HeaderLine::Result::HasAt
                                                                                    : HeaderLine::Result::Ok;
    if (header.result != HeaderLine::Result::Ok)
        header.fields.clear();
    return header;
}

bool ListExists(db::Connection& lists, const QString& name)
{
    QString error;
    // The lookup's error text is not passed on; the match ignores case.
    const QStringList tables = lists.userTables(&error);
    for (const QString& table : tables) {
        if (table.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool dropImportedList(db::Connection& lists, const QString& table, QString* error)
{
    return db::execute(lists, QStringLiteral("DROP TABLE %1").arg(db::quoteIdent(table)), {}, error);
}

std::optional<bool> readAlternateImportMode(db::Connection& master, QString* error)
{
    const std::optional<core::Configuration> row = core::Configuration::read(master, error);
    if (!row)
        return std::nullopt;
    const QString column = core::column::alternateImportMode;
    // A readable configuration without the column is reported as an error rather than read as
    // false.
    if (!row->has(column)) {
        if (error)
            *error = QStringLiteral("tblConfiguration has no column %1").arg(column);
        return std::nullopt;
    }
    return row->flag(column);
}

RowWriter::RowWriter() = default;
RowWriter::~RowWriter() = default;

bool RowWriter::prepare(db::Connection& lists, const ImportJob& job, QString* error)
{
    m_job = job;
    m_tally = ImportTally();
    m_mapped.clear();
    m_insert.reset();
    QStringList columns;
    for (int i = 0; i < importColumnCount; ++i) {
        // Field numbers start at 1; 0 or less means the user matched no field to this column.
        if (job.fields[size_t(i)] < 1)
            continue;
        const ImportColumn& column = importColumns[size_t(i)];
        // Only text columns get a size, read from the list table; 0, also used when the size is
        // unknown, means no cutting.
        const int size = column.kind == ColumnKind::Text
                             ? lists.columnSize(job.table, QString::fromLatin1(column.column)).value_or(0)
                             : 0;
        // The header name of the chosen field, or the column's caption when no header name exists,
        // used in the messages about unread dates.
        const QString name = job.headerNames.value(job.fields[size_t(i)] - 1, QString::fromLatin1(column.caption));
        m_mapped.push_back({i, job.fields[size_t(i)], size, name});
        columns << db::quoteIdent(QString::fromLatin1(column.column));
    }
    // AddedDate always comes last, so every row holds one value more than m_mapped; write and
    // bindRow rely on this.
    columns << QStringLiteral("AddedDate");
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    m_sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(db::quoteIdent(job.table), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    m_insert = std::make_unique<db::Statement>(lists, m_sql);
    if (!m_insert->isValid()) {
        if (error)
            *error = m_insert->error();
        m_insert.reset();
        return false;
    }
    m_batchInsert.reset();
    m_pendingRows = 0;
    // Room for one full batch; the single-row path uses only the first row of it.
    m_pending.assign(size_t(bulkRowsPerInsert) * size_t(columns.size()), Value());
    if (job.method == ImportMethod::Bulk) {
        // One statement for many rows spares SQLite its per-statement work (the counter of the
        // list's IDs among it) for all but one of them.
        const QString row = QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
        QStringList rows;
        for (int i = 0; i < bulkRowsPerInsert; ++i)
            rows << row;
        m_batchInsert = std::make_unique<db::Statement>(
            lists,
            QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                .arg(db::quoteIdent(job.table), columns.join(QLatin1Char(',')), rows.join(QLatin1Char(','))));
        if (!m_batchInsert->isValid()) {
            if (error)
                *error = m_batchInsert->error();
            m_batchInsert.reset();
            return false;
        }
    }
    return true;
}

bool RowWriter::matchHeader(const textreader::TextReader& reader, QString* error)
{
    for (Mapped& mapped : m_mapped) {
        // The header name recorded when the user matched the fields, so the choice follows the
        // name even if the file's columns moved since.
        const QString name = m_job.headerNames.value(mapped.field - 1);
        if (reader.field(mapped.field) == name)
            continue;
        int found = 0;
        // An exact match at the old position is kept; otherwise the first field equal to the name
        // ignoring case is used, so a choice of field 3 "Email" becomes field 1 when the file now
        // starts with "email".
        for (int i = 1; i <= reader.fieldCount() && found == 0; ++i) {
            if (reader.field(i).compare(name, Qt::CaseInsensitive) == 0)
                found = i;
        }
        if (found == 0) {
            if (error)
                *error = QStringLiteral("The field \"%1\" is not in the first line of the file").arg(name);
            return false;
        }
        mapped.field = found;
    }
    return true;
}

void RowWriter::dateValue(
    Value& value, const Mapped& mapped, const QString& text, qint64 line, const QString& addedDate)
{
    if (const std::optional<QDateTime> when = parseImportDate(text, m_job.dateOrder)) {
        value.setText(db::dateTimeText(*when).toUtf8());
        return;
    }
    // A blank date is stored as NULL and not counted as unread.
    value.kind = Value::Kind::Null;
    if (text.trimmed().isEmpty())
        return;
    ++m_tally.unreadDates;
    // Every unread date is counted, but only the first few are kept to be named in the summary.
    if (m_tally.firstUnreadDates.size() < size_t(ImportTally::namedUnreadValues))
        m_tally.firstUnreadDates.push_back({line, mapped.name, text});
    const char* column = importColumns[size_t(mapped.column)].column;
    // An unreadable unsubscribe or bounce date still marks the row, using the import time, so the
    // row is not treated as never unsubscribed or bounced.
    if (qstrcmp(column, "UnsubscribeDate") == 0 || qstrcmp(column, "BounceDate") == 0)
        value.setText(addedDate.toUtf8());
}

void RowWriter::bindRow(db::Statement& insert, int firstParameter, const Value* values) const
{
    // Binds the mapped values and then AddedDate, which is why the loop runs to m_mapped.size()
    // inclusive.
    for (size_t i = 0; i <= m_mapped.size(); ++i) {
        const Value& value = values[i];
        const int parameter = firstParameter + int(i);
        switch (value.kind) {
        case Value::Kind::Null:
            insert.bindNull(parameter);
            break;
        case Value::Kind::Text:
            insert.bindUtf8(parameter, value.utf8);
            break;
        case Value::Kind::Number:
            insert.bind(parameter, value.number);
            break;
        }
    }
}

bool RowWriter::runBatch(QString* error)
{
    const int perRow = int(m_mapped.size()) + 1;
    for (int row = 0; row < m_pendingRows; ++row)
        bindRow(*m_batchInsert, 1 + row * perRow, &m_pending[size_t(row * perRow)]);
    // Only called with a full batch, because the statement always has 32 rows; fewer pending rows
    // go through flush.
    const bool stored = m_batchInsert->run(error);
    m_batchInsert->reset();
    if (stored)
        m_tally.added += m_pendingRows;
    // Pending rows are dropped even when the batch fails, and then none of them are counted as
    // added.
    m_pendingRows = 0;
    return stored;
}

bool RowWriter::flush(QString* error)
{
    const int perRow = int(m_mapped.size()) + 1;
    for (int row = 0; row < m_pendingRows; ++row) {
        // The rows left over after the last full batch are stored one by one with the single-row
        // statement.
        bindRow(*m_insert, 1, &m_pending[size_t(row * perRow)]);
        const bool stored = m_insert->run(error);
        m_insert->reset();
        if (!stored)
            return false;
        ++m_tally.added;
    }
    m_pendingRows = 0;
    return true;
}

bool RowWriter::write(const textreader::TextReader& reader, const QString& addedDate, QString* error)
{
    Q_ASSERT(m_insert);
    const bool bulk = m_job.method == ImportMethod::Bulk;
    const size_t perRow = m_mapped.size() + 1;
    // In bulk mode the row is built in the next free slot of the batch; otherwise it is always
    // built in the first slot.
    Value* values = &m_pending[size_t(bulk ? m_pendingRows : 0) * perRow];
    bool hasAddress = true;
    for (size_t i = 0; i < m_mapped.size(); ++i) {
        const Mapped& mapped = m_mapped[i];
        Value& value = values[i];
        const ImportColumn& column = importColumns[size_t(mapped.column)];
        if (column.kind == ColumnKind::Text) {
            // Texts stay UTF-8 from the file to SQLite: only one that may be too long is decoded.
            QByteArray bytes = reader.fieldUtf8(mapped.field);
            // Import column 0 is the one watched for a missing address; when it is not mapped,
            // every row counts as having an address.
            if (mapped.column == 0)
                hasAddress = !bytes.trimmed().isEmpty();
            // In bulk mode an empty field becomes NULL, except ZipCode, which keeps an empty text;
            // the single-row path stores an empty text.
            if (bulk && bytes.isEmpty() && qstrcmp(column.column, "ZipCode") != 0) {
                value.kind = Value::Kind::Null;
            } else if (mapped.size > 0 && bytes.size() > mapped.size) {
                const QString text = QString::fromUtf8(bytes);
                if (text.size() > mapped.size) {
                    ++m_tally.valuesCut;
                    bytes = cut(text, mapped.size).toUtf8();
                }
                value.setText(std::move(bytes));
            } else {
                value.setText(std::move(bytes));
            }
            continue;
        }
        const QString text = reader.field(mapped.field);
        switch (column.kind) {
        case ColumnKind::Text:
            break;
        case ColumnKind::Date:
            dateValue(value, mapped, text, reader.lineNumber(), addedDate);
            break;
        case ColumnKind::Number:
        case ColumnKind::Currency: {
            // In bulk mode a blank number becomes NULL; otherwise fieldNumber reads it as 0.
            if (bulk && text.trimmed().isEmpty()) {
                value.kind = Value::Kind::Null;
                break;
            }
            const std::optional<double> number = fieldNumber(text, error);
            // A failed number ends the whole import, with fieldNumber's message, such as
            // "Overflow", in error.
            if (!number)
                return false;
            if (column.kind == ColumnKind::Currency && std::fabs(*number) > maxCurrency) {
                if (error)
                    *error = QStringLiteral("Overflow");
                return false;
            }
            value.kind = Value::Kind::Number;
            value.number = *number;
            break;
        }
        }
    }
    // The UTF-8 copy is remade only when the import time changes, not for every row.
    if (addedDate != m_addedDate) {
        m_addedDate = addedDate;
        m_addedDateUtf8 = addedDate.toUtf8();
    }
    values[m_mapped.size()].setText(m_addedDateUtf8);
    if (!hasAddress)
        ++m_tally.withoutAddress;
    if (bulk) {
        ++m_pendingRows;
        // Rows wait until the batch is full; the 32nd row runs it, and its result is what write
        // returns.
        return m_pendingRows < bulkRowsPerInsert || runBatch(error);
    }
    bindRow(*m_insert, 1, values);
    const bool stored = m_insert->run(error);
    m_insert->reset();
    if (stored)
        ++m_tally.added;
    return stored;
}

QString importSummary(const ImportTally& tally)
{
    // Pluralises by the count: 1 gives "1 row", 2 gives "2 rows".
    const auto count = [](qint64 n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    QStringList lines;
    QString rows = count(tally.added, "row", "rows") + QStringLiteral(" added");
    if (tally.tooLong > 0) {
        QStringList numbers;
        for (const qint64 line : tally.firstTooLong)
            numbers << QString::number(line);
        // With 5 long lines and 3 of them recorded, the list ends in "...".
        if (tally.tooLong > qint64(numbers.size()))
            numbers << QStringLiteral("...");
        rows += QStringLiteral(", %1 skipped for being longer than %2 MB (%3 %4)")
                    .arg(count(tally.tooLong, "line", "lines"))
                    .arg(double(tally.maxLineBytes) / (1024 * 1024))
                    .arg(QLatin1String(tally.tooLong == 1 ? "line" : "lines"), numbers.join(QStringLiteral(", ")));
    } else {
        rows += QStringLiteral(", none skipped");
    }
    lines << rows + QLatin1Char('.');
    // The de-duplication deletes the rows without an address, so then only its count is true.
    if (!tally.deduped && tally.withoutAddress > 0)
        lines << QStringLiteral("%1 without an e-mail address.").arg(count(tally.withoutAddress, "row", "rows"));
    if (tally.valuesCut > 0)
        lines << QStringLiteral("%1 cut to the size of %2 column.")
                     .arg(count(tally.valuesCut, "value was", "values were"))
                     .arg(QLatin1String(tally.valuesCut == 1 ? "its" : "their"));
    if (tally.unreadDates > 0) {
        QStringList named;
        for (const ImportTally::UnreadValue& value : tally.firstUnreadDates)
            named << QStringLiteral("line %1, %2: \"%3\"").arg(value.line).arg(value.field, shortenedName(value.text));
        if (tally.unreadDates > qint64(named.size()))
            named << QStringLiteral("...");
        lines << QStringLiteral("%1 could not be read as a date (%2); an unreadable unsubscribe date marks its "
                                "row as unsubscribed at the time of this import.")
                     .arg(count(tally.unreadDates, "value", "values"), named.join(QStringLiteral("; ")));
    }
    if (tally.duplicatesRemoved > 0)
        lines << QStringLiteral("%1 removed as %2.")
                     .arg(count(tally.duplicatesRemoved, "row", "rows"),
                          QLatin1String(tally.duplicatesRemoved == 1 ? "a duplicate" : "duplicates"));
    if (tally.withoutAddressRemoved > 0)
        lines << QStringLiteral("%1 without an e-mail address removed.")
                     .arg(count(tally.withoutAddressRemoved, "row", "rows"));
    if (tally.suppressedRemoved > 0)
        lines << QStringLiteral("%1 removed as on the global suppression list.")
                     .arg(count(tally.suppressedRemoved, "row", "rows"));
    // The clean-up covers the whole list, so an appended list may end with fewer rows than before.
    if (tally.gained && *tally.gained >= 0)
        lines << QStringLiteral("The list gained %1.").arg(count(*tally.gained, "row", "rows"));
    else if (tally.gained)
        lines << QStringLiteral("The list holds %1 fewer than before.").arg(count(-*tally.gained, "row", "rows"));
    // The summary always begins with the added-rows line; each further line appears only when its
    // count is above zero.
    return lines.join(QLatin1Char('\n'));
}

} // namespace imports
