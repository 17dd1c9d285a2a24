/*
 * Opens one SQLite file in a chosen mode and proves it is a database before keeping the handle,
 * then runs fixed SQL, reports the last change and reads table and column facts through Statement.
 * A Connection owns its handle alone: moving hands it over, and close or the destructor releases
 * it. isReadOnlyQuery prepares outside SQL once under a temporary authorizer that lets it only
 * read and run functions, and it never runs the statement.
 */
#include "platform/db/Connection.h"

#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

namespace db {

namespace {

// SQLite may return a handle even when opening fails, and that handle's message is the more
// precise one; without a handle, only the generic text for the code is left.
QString sqliteMessage(sqlite3* db, int rc)
{
    if (db)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}

// A null pointer means the caller does not want the text.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

Connection::~Connection()
{
    close();
}

// The source keeps a null handle, so its destructor closes nothing that this object now owns.
Connection::Connection(Connection&& other) noexcept
    : m_db(other.m_db)
    , m_path(std::move(other.m_path))
{
    other.m_db = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    // Without this guard, a self-move would close the very handle it goes on to keep.
    if (this != &other) {
        close();
        m_db = other.m_db;
        m_path = std::move(other.m_path);
        other.m_db = nullptr;
    }
    return *this;
}

bool Connection::open(const QString& path, QString* error, OpenMode mode)
{
    // Reopening releases any earlier file first; after any failure below, the connection stays
    // closed.
    close();
    // Only Create may make a new file; the other modes stop here with a plain message instead of
    // SQLite's.
    if (mode != OpenMode::Create && !QFile::exists(path)) {
        setError(error, QStringLiteral("The database %1 does not exist.").arg(path));
        return false;
    }
    // FULLMUTEX opens the handle in serialized mode, so threads may share it.
    int flags = SQLITE_OPEN_FULLMUTEX;
    switch (mode) {
    case OpenMode::Existing:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::Create:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, QStringLiteral("Cannot open the database %1: %2").arg(path, sqliteMessage(db, rc)));
        // The handle from a failed open must still be closed; closing a null handle does nothing.
        sqlite3_close(db);
        return false;
    }
    // While another connection holds a lock, calls wait up to 10000 ms before they fail as busy.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_extended_result_codes(db, 1);
    // The handle is stored before the checks because exec needs an open connection; each failed
    // check closes it again.
    m_db = db;
    m_path = path;

    // The first read of the file tells whether it is a database at all.
    QString why;
    // ReadOnly skips the switch to WAL, which would have to write to the file.
    if (mode != OpenMode::ReadOnly && !exec(QStringLiteral("PRAGMA journal_mode=WAL"), &why)) {
        close();
        setError(error, QStringLiteral("Cannot open the database %1: %2").arg(path, why));
        return false;
    }
    if (!exec(QStringLiteral("SELECT count(*) FROM sqlite_master"), &why)) {
        close();
        setError(error, QStringLiteral("Cannot open the database %1: %2").arg(path, why));
        return false;
    }
    return true;
}

void Connection::close()
{
    if (m_db) {
        // Statements are owned by scopes that end before the connection; close_v2 copes if not.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool Connection::exec(const QString& sql, QString* error)
{
    if (!m_db) {
        setError(error, QStringLiteral("The database is not open."));
        return false;
    }
    char* message = nullptr;
    // sqlite3_exec runs the ';'-separated statements in order and stops at the first failure; the
    // ones before it stay done.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message from sqlite3_exec is preferred and then freed; sqlite3_free accepts null.
        setError(error, message ? QString::fromUtf8(message) : sqliteMessage(m_db, rc));
        sqlite3_free(message);
        return false;
    }
    return true;
}

// The rowid of the latest successful INSERT on this connection, or 0 when it is closed.
qint64 Connection::lastInsertId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int Connection::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

QString Connection::lastError() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("The database is not open.");
}

QStringList Connection::userTables(QString* error) const
{
    QStringList tables;
    // Statement needs a non-const connection; these queries only read.
    auto* self = const_cast<Connection*>(this);
    Statement query(*self,
                    QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                   "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name COLLATE NOCASE"));
    while (query.next())
        tables << query.text(0);
    // Tables read before an error are still returned, and error is set.
    if (query.hasError())
        setError(error, query.error());
    return tables;
}

bool Connection::tableExists(const QString& table) const
{
    auto* self = const_cast<Connection*>(this);
    // NOCASE makes "Mailing" find "mailing"; a failing query also gives false.
    Statement query(*self,
                    QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"));
    query.bind(1, table);
    return query.next();
}

QStringList Connection::columns(const QString& table) const
{
    QStringList names;
    auto* self = const_cast<Connection*>(this);
    Statement query(*self, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    query.bind(1, table);
    while (query.next())
        names << query.text(0);
    return names;
}

std::optional<int> Connection::columnSize(const QString& table, const QString& column) const
{
    auto* self = const_cast<Connection*>(this);
    Statement query(*self, QStringLiteral("SELECT type FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE"));
    query.bind(1, table).bind(2, column);
    if (!query.next())
        return std::nullopt;
    // Matches the first parenthesized whole number: "VARCHAR(50)" gives 50, while "TEXT" and
    // "DECIMAL(10,2)" give nullopt.
    static const QRegularExpression sized(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
    const QRegularExpressionMatch match = sized.match(query.text(0));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

bool Connection::backupTo(const QString& target, QString* error)
{
    // The target path is bound, not pasted, so quotes in it need no doubling.
    return execute(*this, QStringLiteral("VACUUM INTO ?"), {target}, error);
}

namespace {

// Lets a statement read and call functions, nothing else.
int readOnlyAuthorizer(void*, int action, const char*, const char*, const char*, const char*)
{
    // SQLite asks this during prepare for each action; a denied action makes the prepare fail.
    // RECURSIVE lets WITH RECURSIVE queries through.
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

} // namespace

bool isReadOnlyQuery(Connection& conn, const QString& sql, QString* error)
{
    if (!conn.isOpen()) {
        setError(error, QStringLiteral("The database is not open."));
        return false;
    }
    sqlite3* db = conn.handle();
    // The authorizer is set only around this one prepare and removed below, so the connection's
    // other statements are not checked.
    sqlite3_set_authorizer(db, readOnlyAuthorizer, nullptr);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt, &tail);
    bool ok = rc == SQLITE_OK && stmt != nullptr;
    if (!ok)
        setError(error, sqliteMessage(db, rc));
    // Any text after the first statement fails it: "SELECT 1; DELETE FROM t" is refused, while
    // trailing blanks are accepted.
    if (ok && tail && !QByteArray(tail).trimmed().isEmpty()) {
        ok = false;
        setError(error, QStringLiteral("Only one statement is allowed."));
    }
    // A second check after the authorizer: SQLite's own verdict on whether the prepared statement
    // writes.
    if (ok && !sqlite3_stmt_readonly(stmt)) {
        ok = false;
        setError(error, QStringLiteral("The statement may only read."));
    }
    // The statement is only checked, never stepped; finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    return ok;
}

} // namespace db
