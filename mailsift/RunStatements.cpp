/*
 * Prepares each SQL text once per connection and hands it out through Use, which resets the
 * statement at the start and end of every use. A Transaction is either a BEGIN IMMEDIATE of its
 * own or, while grouping, a savepoint named "message" inside a group transaction. joinGroup begins
 * that group transaction lazily the first time each connection writes, and commitGroup ends all of
 * them. A lost group stays lost until commitGroup clears the state. The list of response-mark
 * tables is cached against the lists database's schema_version.
 */
#include "mailsift/RunStatements.h"

#include "common/core/ListTables.h"
#include "platform/db/SqlText.h"

#include <algorithm>
#include <sqlite3.h>

namespace mailsift {

namespace {
const QString groupUndoneText = QStringLiteral("The transaction of this group of messages was undone.");
} // namespace

RunStatements::Use RunStatements::use(db::Connection& conn, const QString& sql)
{
    Use result;
    // The key is the connection together with the SQL text, so the same SQL on two connections
    // gets two separate kept statements.
    auto found = m_kept.find({&conn, sql});
    if (found == m_kept.end()) {
        auto statement = std::make_unique<db::Statement>(conn, sql);
        if (!statement->isValid()) {
            // A statement that fails to prepare is moved into the Use itself, so the caller can
            // still read its error; it is not kept, and the next use prepares it again.
            result.m_own.emplace(std::move(*statement));
            return result;
        }
        found = m_kept.emplace(std::pair{&conn, sql}, std::move(statement)).first;
    }
    result.m_kept = found->second.get();
    result.m_kept->reset();
    return result;
}

bool RunStatements::execute(db::Connection& conn, const QString& sql, const QVariantList& params, QString* error)
{
    Use statement = use(conn, sql);
    statement->bindAll(params);
    return statement->run(error);
}

RunStatements::Transaction::Transaction(RunStatements& statements, db::Connection& conn)
    : m_statements(statements)
    , m_conn(conn)
{
    // While grouping, the connection's group transaction must be open before the savepoint can be
    // set; if either step fails, m_active stays false and commit() reports m_error.
    if (m_statements.m_grouping) {
        m_savepoint = true;
        m_active = m_statements.joinGroup(m_conn, &m_error) &&
                   m_statements.execute(m_conn, QStringLiteral("SAVEPOINT message"), {}, &m_error);
        return;
    }
    m_active = m_statements.execute(m_conn, QStringLiteral("BEGIN IMMEDIATE"), {}, &m_error);
}

bool RunStatements::Transaction::commit(QString* error)
{
    if (!m_active) {
        if (error)
            *error = m_error.isEmpty() ? QStringLiteral("No transaction is open.") : m_error;
        return false;
    }
    const QString end = m_savepoint ? QStringLiteral("RELEASE message") : QStringLiteral("COMMIT");
    // If the end fails, m_active is still true, so the rollback below really runs before false is
    // returned.
    if (!m_statements.execute(m_conn, end, {}, &m_error)) {
        if (error)
            *error = m_error;
        rollback();
        return false;
    }
    m_active = false;
    return true;
}

void RunStatements::Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    QString ignored; // nothing more to do when a rollback fails: the engine has undone it already
    if (!m_savepoint) {
        (void)m_statements.execute(m_conn, QStringLiteral("ROLLBACK"), {}, &ignored);
        return;
    }
    // If the savepoint cannot be undone, the group can no longer be trusted, so it is marked lost;
    // every later joinGroup then fails until commitGroup runs.
    if (!m_statements.execute(m_conn, QStringLiteral("ROLLBACK TO message"), {}, &ignored) ||
        !m_statements.execute(m_conn, QStringLiteral("RELEASE message"), {}, &ignored))
        m_statements.m_lost = true;
}

bool RunStatements::joinGroup(db::Connection& conn, QString* error)
{
    if (groupLost()) {
        m_lost = true;
        if (error)
            *error = groupUndoneText;
        return false;
    }
    // A connection already in the group has its transaction open, so nothing more is begun.
    if (std::find(m_open.cbegin(), m_open.cend(), &conn) != m_open.cend())
        return true;
    if (!execute(conn, QStringLiteral("BEGIN IMMEDIATE"), {}, error))
        return false;
    m_open.push_back(&conn);
    return true;
}

bool RunStatements::groupLost() const
{
    if (m_lost)
        return true;
    // Outside a transaction again although the group never ended: the engine rolled it back.
    return std::any_of(m_open.cbegin(), m_open.cend(), [](const db::Connection* conn) {
        // A nonzero autocommit value means no transaction is open on that connection.
        return sqlite3_get_autocommit(conn->handle()) != 0;
    });
}

bool RunStatements::commitGroup(QString* error)
{
    bool ok = !groupLost();
    if (!ok && error)
        *error = groupUndoneText;
    // Once ok is false, the remaining connections are not committed, only rolled back. For
    // example, if the lists COMMIT succeeds but the master COMMIT fails, the lists writes stay and
    // master is undone.
    for (db::Connection* conn : m_open) {
        QString failure;
        if (ok && !execute(*conn, QStringLiteral("COMMIT"), {}, &failure)) {
            ok = false;
            if (error)
                *error = failure;
        }
        // A COMMIT that failed, or one that was skipped, can leave the transaction open; rolling
        // back returns the connection to autocommit for the next group.
        if (sqlite3_get_autocommit(conn->handle()) == 0)
            (void)execute(*conn, QStringLiteral("ROLLBACK"), {}, &failure);
    }
    // The group state is cleared whatever the result, so the next message starts a fresh group.
    m_open.clear();
    m_lost = false;
    return ok;
}

QStringList RunStatements::responseMarkTables(QString* error)
{
    // Any change of a table's name or existence raises the schema version.
    std::optional<qint64> version;
    {
        Use schema = use(m_lists, QStringLiteral("PRAGMA schema_version"));
        if (schema->next())
            version = schema->integer(0);
    }
    // If the version could not be read, version is empty and the table list is always read again.
    if (version && version == m_tablesVersion)
        return m_tables;
    QString failure;
    const QStringList tables = ListTables(m_lists, ListRule::ResponseMarks, &failure);
    if (!failure.isEmpty()) {
        // On a failure the cache is dropped and the list that was read is returned together with
        // the error.
        m_tablesVersion.reset();
        if (error)
            *error = failure;
        return tables;
    }
    m_tables = tables;
    m_tablesVersion = version;
    return m_tables;
}

bool RunStatements::listTableExists(const QString& table)
{
    if (!m_lists.isOpen())
        return false;
    // LIMIT 0 returns no rows. The statement prepares only when the table exists, and stepping it
    // must end without an error.
    Use query = use(m_lists, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(db::quoteIdent(table)));
    return query->isValid() && !query->next() && !query->hasError();
}

} // namespace mailsift
