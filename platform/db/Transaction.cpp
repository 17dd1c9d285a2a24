/*
 * Wraps one write transaction on a Connection: it is opened in the constructor and ends either
 * with a successful commit() or with rollback(), which the destructor also calls.
 */
#include "platform/db/Transaction.h"

namespace db {

Transaction::Transaction(Connection& conn)
    : m_conn(conn)
{
    // When BEGIN fails, m_active stays false and m_error keeps the reason, which commit() later
    // hands back.
    m_active = m_conn.exec(QStringLiteral("BEGIN IMMEDIATE"), &m_error);
}

Transaction::~Transaction()
{
    rollback();
}

bool Transaction::commit(QString* error)
{
    if (!m_active) {
        if (error)
            *error = m_error.isEmpty() ? QStringLiteral("No transaction is open.") : m_error;
        return false;
    }
    if (!m_conn.exec(QStringLiteral("COMMIT"), &m_error)) {
        if (error)
            *error = m_error;
        // m_active is still true here, so rollback() sends ROLLBACK, while m_error keeps the
        // COMMIT message.
        rollback();
        return false;
    }
    m_active = false;
    return true;
}

void Transaction::rollback()
{
    if (m_active) {
        // Cleared first, so a later call (the destructor's after an explicit rollback) does
        // nothing.
        m_active = false;
        QString ignored; // nothing more to do when a rollback fails: the engine has undone it already
        (void)m_conn.exec(QStringLiteral("ROLLBACK"), &ignored);
    }
}

} // namespace db
