#pragma once

#include "platform/db/Connection.h"

namespace db {

// Begins a write transaction (BEGIN IMMEDIATE, so a busy database waits at the start rather
// than failing half-way) and rolls back in its destructor unless commit() succeeded.
class Transaction
{
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return m_active; }
    const QString& error() const { return m_error; }
    [[nodiscard]] bool commit(QString* error = nullptr);
    void rollback();

private:
    Connection& m_conn;
    bool m_active = false;
    QString m_error;
};

} // namespace db
