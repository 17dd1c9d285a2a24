#include "mailsift/RunStatements.h"

#include "common/core/ListTables.h"
#include "platform/db/SqlText.h"

namespace mailsift {

RunStatements::Use RunStatements::use(db::Connection& conn, const QString& sql)
{
    Use result;
    auto found = m_kept.find({&conn, sql});
    if (found == m_kept.end()) {
        auto statement = std::make_unique<db::Statement>(conn, sql);
        if (!statement->isValid()) {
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
    m_active = m_statements.execute(m_conn, QStringLiteral("BEGIN IMMEDIATE"), {}, &m_error);
}

bool RunStatements::Transaction::commit(QString* error)
{
    if (!m_active) {
        if (error)
            *error = m_error.isEmpty() ? QStringLiteral("No transaction is open.") : m_error;
        return false;
    }
    if (!m_statements.execute(m_conn, QStringLiteral("COMMIT"), {}, &m_error)) {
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
    if (m_active) {
        m_active = false;
        QString ignored; // nothing more to do when a rollback fails: the engine has undone it already
        (void)m_statements.execute(m_conn, QStringLiteral("ROLLBACK"), {}, &ignored);
    }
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
    if (version && version == m_tablesVersion)
        return m_tables;
    QString failure;
    const QStringList tables = ListTables(m_lists, ListRule::ResponseMarks, &failure);
    if (!failure.isEmpty()) {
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
    Use query = use(m_lists, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(db::quoteIdent(table)));
    return query->isValid() && !query->next() && !query->hasError();
}

} // namespace mailsift
