/*
 * Exports a list to a comma-delimited or tab-delimited file. exportList builds a read-only SELECT
 * of the fixed window columns plus the optional filter. It counts the rows only when a progress
 * callback is given, then opens a DelimitedFile and lets writeRows fill it. Each value goes
 * through ValueFormatter, which formats dates and numbers and passes other text on as it is.
 * Fields are quoted only when needed. Output collects in a buffer that is written out about every
 * mebibyte, at a row end. commit keeps the finished file, and cancel drops the partial output. The
 * calls must come in this order: open, rows, then commit or cancel.
 */
#include "postvane/lists/DelimitedExport.h"

#include "common/core/LocaleText.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <QDir>

#include <algorithm>

namespace lists {

namespace {

// 1 << 20 is 1,048,576 bytes, the buffer size at which a row end writes the buffer to the file.
constexpr qsizetype flushBytes = 1 << 20;
// The progress callback is called every 10,000 rows, for example at rows 10,000 and 20,000.
constexpr qint64 reportEveryRows = 10000;

// This order is both the header order and the SELECT column order, so the two always line up.
constexpr const char* windowColumns[] = {
    "EmailAddress", "FirstName",      "LastName",      "Title",        "Occupation", "Company",         "PhoneNumber",
    "FaxNumber",    "MobileNumber",   "AddressLine1",  "AddressLine2", "City",       "State",           "ZipCode",
    "Country",      "CCEmailAddress", "Currency",      "Numeric1",     "Numeric2",   "Numeric3",        "Text1",
    "Text2",        "Text3",          "LastEmailDate", "AddedDate",    "BounceDate", "UnsubscribeDate", "ID",
};

// It returns false so that callers can write return setError(...).
bool setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Returns -1 at the first non-digit. For example, "07" gives 7 and "0a" gives -1. The caller must
// keep from + count inside the text.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The field as the file holds it: quoted, with inner quotes doubled, only when it must be.
void appendField(QByteArray& out, QByteArrayView utf8, char separator)
{
    // Quotes are needed only for the separator, a quote or a line break. For example, say "hi"
    // becomes "say ""hi""". In the tab format a comma does not force quotes.
    const bool needsQuotes = std::any_of(
        utf8.begin(), utf8.end(), [separator](char c) { return c == separator || c == '"' || c == '\r' || c == '\n'; });
    if (!needsQuotes) {
        out += utf8;
        return;
    }
    out += '"';
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

bool isAscii(QByteArrayView bytes)
{
    // A byte with its high bit set makes the text count as non-ASCII.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

} // namespace

QStringList exportFormatNames()
{
    return {QStringLiteral("Comma Delimited"), QStringLiteral("Tab Delimited")};
}

char separatorOf(ExportFormat format)
{
    // Every format other than Tab uses a comma.
    return format == ExportFormat::Tab ? '\t' : ',';
}

QByteArray quoteField(const QByteArray& utf8, char separator)
{
    QByteArray field;
    appendField(field, utf8, separator);
    return field;
}

QStringList listWindowColumns()
{
    QStringList columns;
    for (const char* column : windowColumns)
        columns << QString::fromLatin1(column);
    return columns;
}

ValueFormatter::ValueFormatter(const QStringList& columns)
    : m_locale(FormatLocale())
{
    // Without group separators, 1234.5 comes out as "1234.5" instead of "1,234.5" and does not
    // collide with a comma separator. Kinds are stored by column position, matching the query's
    // column order.
    m_locale.setNumberOptions(QLocale::OmitGroupSeparator);
    m_kinds.reserve(size_t(columns.size()));
    for (const QString& column : columns)
        m_kinds.push_back(kindOf(column));
}

ValueFormatter::Kind ValueFormatter::kindOf(const QString& column) const
{
    static const QStringList dates = {QStringLiteral("LastEmailDate"),
                                      QStringLiteral("AddedDate"),
                                      QStringLiteral("BounceDate"),
                                      QStringLiteral("UnsubscribeDate")};
    static const QStringList numbers = {
        QStringLiteral("Currency"), QStringLiteral("Numeric1"), QStringLiteral("Numeric2"), QStringLiteral("Numeric3")};
    // The column names are matched without regard to letter case.
    if (dates.contains(column, Qt::CaseInsensitive))
        return Kind::Date;
    if (numbers.contains(column, Qt::CaseInsensitive))
        return Kind::Number;
    return Kind::Text;
}

QString ValueFormatter::text(const QVariant& value, int column)
{
    // A null value becomes an empty field. A Double is always written as a locale number. A
    // LongLong becomes a locale number only in number columns; elsewhere, as in ID, it is a plain
    // integer. Any other type goes through toString, and date columns then go through dateText.
    if (value.isNull())
        return {};
    const Kind kind = m_kinds.at(size_t(column));
    switch (value.typeId()) {
    case QMetaType::Double:
        return numberText(value.toDouble());
    case QMetaType::LongLong:
        return kind == Kind::Number ? numberText(double(value.toLongLong())) : QString::number(value.toLongLong());
    default:
        break;
    }
    const QString stored = value.toString();
    return kind == Kind::Date ? dateText(stored) : stored;
}

QString ValueFormatter::dateText(const QString& stored)
{
    // The stored form "YYYY-MM-DD HH:MM:SS" (or the date alone) is read by hand: it is on nearly
    // every row, and the general parser would be the slowest part of an export.
    QDate day;
    int seconds = 0;
    const qsizetype size = stored.size();
    // The fast path accepts only exactly 10 or 19 characters in that shape. Anything else falls
    // through to the general parser.
    const bool dashes = size >= 10 && stored.at(4) == QLatin1Char('-') && stored.at(7) == QLatin1Char('-');
    if (dashes && (size == 10 || (size == 19 && stored.at(10) == QLatin1Char(' ') &&
                                  stored.at(13) == QLatin1Char(':') && stored.at(16) == QLatin1Char(':')))) {
        // A non-digit part gives -1, which makes the QDate invalid and sends the value to the
        // general parser.
        day = QDate(digits(stored, 0, 4), digits(stored, 5, 2), digits(stored, 8, 2));
        if (size == 19) {
            const int h = digits(stored, 11, 2), m = digits(stored, 14, 2), s = digits(stored, 17, 2);
            // For example, "08:30:15" gives 8*3600 + 30*60 + 15 = 30615 seconds. An out-of-range
            // or non-digit part gives -1.
            seconds = (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > 59) ? -1 : h * 3600 + m * 60 + s;
        }
    }
    if (!day.isValid() || seconds < 0) {
        const std::optional<QDateTime> when = db::parseDateTime(stored);
        // Text that the general parser cannot read is exported unchanged.
        return when ? GeneralDateText(*when) : stored;
    }
    // Each distinct day, keyed by its Julian day, is formatted only once. m_times does the same
    // for each second of the day.
    auto dayText = m_days.constFind(day.toJulianDay());
    if (dayText == m_days.cend())
        dayText = m_days.insert(day.toJulianDay(), ShortDateText(day));
    // A date alone, or a time of exactly midnight, gives the day text with no time.
    if (seconds == 0)
        return *dayText;
    auto timeText = m_times.constFind(seconds);
    if (timeText == m_times.cend())
        timeText = m_times.insert(seconds, LongTimeText(QTime::fromMSecsSinceStartOfDay(seconds * 1000)));
    return *dayText + QLatin1Char(' ') + *timeText;
}

QString ValueFormatter::numberText(double value) const
{
    // The 'f' format with the shortest round-trip precision gives no exponent and no trailing
    // zeros, so 0.1 gives "0.1".
    return m_locale.toString(value, 'f', QLocale::FloatingPointShortest);
}

DelimitedFile::DelimitedFile(const QString& path, ExportFormat format)
    : m_file(path)
    , m_separator(separatorOf(format))
{}

bool DelimitedFile::open(QString* error)
{
    if (!m_file.open(QIODevice::WriteOnly))
        return setError(error,
                        QStringLiteral("Cannot write %1: %2")
                            .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()));
    // The extra 4096 bytes of room mean that a row ending just past the threshold usually does not
    // make the buffer grow.
    m_buffer.reserve(flushBytes + 4096);
    return true;
}

void DelimitedFile::writeRow(const QStringList& values)
{
    for (const QString& value : values)
        writeField(value.toUtf8());
    endRow();
}

void DelimitedFile::writeField(QByteArrayView utf8)
{
    // A separator goes before every field except the first one of a row.
    if (m_fieldsInRow++ > 0)
        m_buffer += m_separator;
    appendField(m_buffer, utf8, m_separator);
}

void DelimitedFile::endRow()
{
    m_fieldsInRow = 0;
    m_buffer += "\r\n";
    // The buffer is written out only at row ends, so it can pass flushBytes by up to one row.
    if (m_buffer.size() >= flushBytes)
        flush();
}

bool DelimitedFile::flush()
{
    // After one short write, every later flush drops its data and returns false, so commit fails.
    if (m_failed)
        return false;
    if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size())
        m_failed = true;
    m_buffer.clear();
    return !m_failed;
}

bool DelimitedFile::commit(QString* error)
{
    if (!flush() || !m_file.commit()) {
        // The reason is read before cancel, which could replace the file's error text.
        const QString reason = m_file.errorString();
        cancel();
        return setError(error,
                        QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(m_file.fileName()), reason));
    }
    return true;
}

void DelimitedFile::cancel()
{
    m_buffer.clear();
    // On a file that never opened, cancel only clears the buffer.
    if (m_file.isOpen()) {
        m_file.cancelWriting();
        (void)m_file.commit(); // after cancelWriting this only drops the temporary file
    }
}

bool writeRows(DelimitedFile& file,
               db::Statement& query,
               const QStringList& header,
               qint64 total,
               const Progress& progress,
               qint64* written,
               QString* error)
{
    file.writeRow(header);
    const QStringList columns = query.columnNames();
    const int count = int(columns.size());
    ValueFormatter formatter(columns);
    *written = 0;
    // Reporting 0 before the first row lets the user stop before anything is written.
    if (!report(progress, 0, total))
        return setError(error, QString::fromLatin1(stoppedText));
    QByteArrayView stored;
    while (query.next()) {
        for (int c = 0; c < count; ++c) {
            // Text that is exported as it stands goes from SQLite's bytes to the file without a
            // QString between; only plain ASCII, so a stored byte that is not UTF-8 is still
            // written the way the QString reading repairs it.
            if (formatter.isPlainText(c) && query.textBytes(c, &stored) && isAscii(stored))
                file.writeField(stored);
            else
                file.writeField(formatter.text(query.value(c), c).toUtf8());
        }
        file.endRow();
        if (++*written % reportEveryRows == 0 && !report(progress, *written, total))
            return setError(error, QString::fromLatin1(stoppedText));
    }
    // A step error also ends the loop, and it is reported in place of success.
    if (query.hasError())
        return setError(error, query.error());
    // The stop answer is ignored here because all the rows are already written.
    report(progress, *written, total);
    return true;
}

std::optional<QString>
listWindowQuery(db::Connection& lists, const QString& list, const QString& filter, QString* error)
{
    QStringList columns;
    for (const QString& column : listWindowColumns())
        columns << db::quoteIdent(column);
    // The column and table names are quoted as identifiers.
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QLatin1Char(',')), db::quoteIdent(list));
    // The filter is a condition the program built or the user typed in the filter window: SQL by
    // purpose, so it runs only as part of one statement that reads.
    if (!filter.trimmed().isEmpty())
        sql += QStringLiteral(" WHERE (") + filter + QLatin1Char(')');
    // A filter that makes the SQL anything but a single reading statement is refused, with the
    // reason left in error.
    if (!db::isReadOnlyQuery(lists, sql, error))
        return std::nullopt;
    return sql;
}

std::optional<qint64> exportList(db::Connection& lists,
                                 const QString& list,
                                 const QString& filter,
                                 const QString& path,
                                 ExportFormat format,
                                 const Progress& progress,
                                 QString* error)
{
    const std::optional<QString> sql = listWindowQuery(lists, list, filter, error);
    if (!sql)
        return std::nullopt;
    qint64 total = 0;
    // The count needs a full pass over the rows, so it runs only when someone shows progress.
    // Otherwise total stays 0.
    if (progress) {
        QString countError;
        // A failed count is ignored. The invalid value converts to 0, so the export goes ahead
        // with a total of 0.
        total = db::scalar(lists, QStringLiteral("SELECT COUNT(*) FROM (%1)").arg(*sql), {}, &countError).toLongLong();
    }
    DelimitedFile file(path, format);
    if (!file.open(error))
        return std::nullopt;
    db::Statement query(lists, *sql);
    qint64 written = 0;
    // On a failure the partial output is dropped, and no file is left at the path.
    if (!writeRows(file, query, listWindowColumns(), total, progress, &written, error)) {
        file.cancel();
        return std::nullopt;
    }
    if (!file.commit(error))
        return std::nullopt;
    // The count covers data rows only; the header line is not included.
    return written;
}

} // namespace lists
