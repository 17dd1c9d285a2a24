/*
 * Wraps one prepared SQLite statement: the constructor prepares it, binds set parameters in a
 * chain, next() steps through the rows and value() converts the current row. An error is kept and
 * only the first one counts. Once one is set, next() steps no more, so a prepare or bind failure
 * comes out at the first step or run. reset() clears it for a fresh run. scalar and execute build
 * a statement for one call and release it when they return.
 */
#include "platform/db/Statement.h"

#include "platform/db/SqlText.h"

#include <QDateTime>

#include <sqlite3.h>

namespace db {

Statement::Statement(Connection& conn, const QString& sql)
    : m_conn(&conn)
    , m_sql(sql)
{
    // With no statement, every bind and step below does nothing, and the error stays.
    if (!conn.isOpen()) {
        m_error = QStringLiteral("The database is not open.");
        return;
    }
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    // The explicit byte length means no terminator is needed; tail points just past the first
    // statement.
    const int rc = sqlite3_prepare_v2(conn.handle(), utf8.constData(), int(utf8.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        setError(QString::fromUtf8(sqlite3_errmsg(conn.handle())));
        // Finalizing a null statement does nothing.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return;
    }
    // One statement only: a second one hidden after ';' would never run, or run unseen.
    if (tail && !QByteArray(tail).trimmed().isEmpty()) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        setError(QStringLiteral("Only one SQL statement is allowed."));
        return;
    }
    // Prepare succeeds without a statement when the text holds only blanks or comments.
    if (!m_stmt)
        setError(QStringLiteral("The SQL text is empty."));
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement&& other) noexcept
    : m_conn(other.m_conn)
    , m_stmt(other.m_stmt)
    , m_sql(std::move(other.m_sql))
    , m_error(std::move(other.m_error))
    , m_texts(std::move(other.m_texts))
{
    // Moving the vector keeps the same byte buffers, so the text pointers SQLite holds stay valid
    // in the new object.
    other.m_stmt = nullptr;
}

void Statement::setError(const QString& text)
{
    // The first error wins; later failures, often caused by it, do not hide it.
    if (m_error.isEmpty())
        m_error = text;
}

Statement& Statement::bind(int index, const QVariant& value)
{
    if (!m_stmt)
        return *this;
    if (value.isNull() || !value.isValid())
        return bindNull(index);
    switch (value.typeId()) {
    case QMetaType::Bool:
        // true binds as -1, false as 0.
        return bind(index, qint64(value.toBool() ? -1 : 0));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULongLong:
        return bind(index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return bind(index, value.toDouble());
    case QMetaType::QDateTime:
        return bind(index, dateTimeText(value.toDateTime()));
    case QMetaType::QDate:
        return bind(index, dateText(value.toDate()));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the blob, since bytes ends with this block.
        if (sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            setError(QString::fromUtf8(sqlite3_errmsg(m_conn->handle())));
        return *this;
    }
    default:
        // Any other type binds as its text form.
        return bind(index, value.toString());
    }
}

Statement& Statement::bind(int index, const QString& value)
{
    if (!m_stmt)
        return *this;
    return bindUtf8(index, value.toUtf8());
}

Statement& Statement::bindUtf8(int index, QByteArray utf8)
{
    if (!m_stmt)
        return *this;
    // A parameter SQLite has keeps our copy; one out of range is refused and keeps nothing.
    const bool kept = index >= 1 && index <= sqlite3_bind_parameter_count(m_stmt);
    // An index such as 0, or one above the parameter count, is refused with a range error, and
    // TRANSIENT then leaves SQLite holding nothing of ours.
    if (sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), kept ? SQLITE_STATIC : SQLITE_TRANSIENT) !=
        SQLITE_OK)
        setError(QString::fromUtf8(sqlite3_errmsg(m_conn->handle())));
    if (kept) {
        // Binding parameter 3 first grows the list to three entries; slots 1 and 2 stay empty
        // until they are bound.
        if (m_texts.size() < size_t(index))
            m_texts.resize(size_t(index));
        // Replaced only now: SQLite let go of the old text when the new one was bound.
        m_texts[size_t(index - 1)] = std::move(utf8);
    }
    return *this;
}

Statement& Statement::bind(int index, qint64 value)
{
    if (m_stmt && sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        setError(QString::fromUtf8(sqlite3_errmsg(m_conn->handle())));
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    if (m_stmt && sqlite3_bind_double(m_stmt, index, value) != SQLITE_OK)
        setError(QString::fromUtf8(sqlite3_errmsg(m_conn->handle())));
    return *this;
}

Statement& Statement::bindNull(int index)
{
    if (m_stmt && sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        setError(QString::fromUtf8(sqlite3_errmsg(m_conn->handle())));
    return *this;
}

Statement& Statement::bindAll(const QVariantList& values)
{
    // Value i goes to parameter i+1; a value past the last parameter records a range error.
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values[i]);
    return *this;
}

bool Statement::next()
{
    // After any error this steps no more, so a prepare error shows up here as false.
    if (!m_stmt || hasError())
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // DONE is the normal end; any other code, such as a constraint failure, is recorded.
    if (rc != SQLITE_DONE)
        setError(QString::fromUtf8(sqlite3_errmsg(m_conn->handle())));
    return false;
}

bool Statement::run(QString* error)
{
    // Rows are stepped over and dropped until the end or an error.
    while (next()) {
    }
    if (hasError()) {
        if (error)
            *error = m_error;
        return false;
    }
    return true;
}

void Statement::reset()
{
    // A statement that never prepared keeps its error: run() must not report it as done.
    if (!m_stmt)
        return;
    // Back at the start with its bindings kept; the cleared error lets next() step again.
    sqlite3_reset(m_stmt);
    m_error.clear();
}

int Statement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QString Statement::columnName(int column) const
{
    return m_stmt ? QString::fromUtf8(sqlite3_column_name(m_stmt, column)) : QString();
}

int Statement::columnIndex(const QString& name) const
{
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        // A case-blind match, so "ID" finds "id"; with duplicate names the first one wins.
        if (columnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QStringList Statement::columnNames() const
{
    QStringList names;
    for (int i = 0; i < columnCount(); ++i)
        names << columnName(i);
    return names;
}

QVariant Statement::value(int column) const
{
    // No statement or a column out of range gives an invalid QVariant, which integer() reads as 0
    // and text() as empty.
    if (!m_stmt || column < 0 || column >= columnCount())
        return {};
    // Chosen by what this row stores, not by the declared type: '12' stored as text in an INTEGER
    // column comes back as QString.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT:
        // The byte count keeps embedded NUL characters.
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column)),
                                          sqlite3_column_bytes(m_stmt, column)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(m_stmt, column)),
                                   sqlite3_column_bytes(m_stmt, column)));
    default:
        return {};
    }
}

bool Statement::textBytes(int column, QByteArrayView* bytes) const
{
    // The view points into SQLite's memory and is valid only until the next step, reset or
    // finalize.
    if (!m_stmt || column < 0 || column >= columnCount() || sqlite3_column_type(m_stmt, column) != SQLITE_TEXT)
        return false;
    *bytes = QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column)),
                            sqlite3_column_bytes(m_stmt, column));
    return true;
}

QVariant Statement::value(const QString& name) const
{
    return value(columnIndex(name));
}

bool Statement::isNull(int column) const
{
    // A missing statement counts as NULL.
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    // A stored integer 5 reads as "5", and NULL reads as empty text.
    return value(column).toString();
}

QString Statement::text(const QString& name) const
{
    return value(name).toString();
}

qint64 Statement::integer(int column) const
{
    return value(column).toLongLong();
}

qint64 Statement::integer(const QString& name) const
{
    return value(name).toLongLong();
}

QVariant scalar(Connection& conn, const QString& sql, const QVariantList& params, QString* error)
{
    Statement query(conn, sql);
    query.bindAll(params);
    // Only the first row is read; the statement is finalized when this returns.
    if (query.next())
        return query.value(0);
    // With no row and no error, error is left untouched and the null QVariant alone says nothing
    // was found.
    if (error && query.hasError())
        *error = query.error();
    return {};
}

bool execute(Connection& conn, const QString& sql, const QVariantList& params, QString* error)
{
    Statement statement(conn, sql);
    statement.bindAll(params);
    // false on a prepare, bind or step error, with the first one copied to error.
    return statement.run(error);
}

} // namespace db
