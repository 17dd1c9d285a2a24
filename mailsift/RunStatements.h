#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Statement.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace mailsift {

// The statements of one run: each is prepared at its first use and kept for the run, so the
// work on a message only binds and steps. A statement that does not prepare is not kept: it is
// tried again at its next use and reports its error as before.
class RunStatements
{
public:
    explicit RunStatements(db::Connection& lists)
        : m_lists(lists)
    {}
    RunStatements(const RunStatements&) = delete;
    RunStatements& operator=(const RunStatements&) = delete;

    // One use of a statement; it is reset when the use ends, so it holds no read snapshot between
    // messages.
    class Use
    {
    public:
        Use(Use&& other) noexcept = default;
        ~Use()
        {
            if (m_kept)
                m_kept->reset();
        }
        db::Statement& operator*() { return m_kept ? *m_kept : *m_own; }
        db::Statement* operator->() { return &**this; }

    private:
        friend class RunStatements;
        Use() = default;
        db::Statement* m_kept = nullptr;
        std::optional<db::Statement> m_own;
    };

    Use use(db::Connection& conn, const QString& sql);
    // Runs one statement with bound values (as db::execute does).
    [[nodiscard]] bool execute(db::Connection& conn, const QString& sql, const QVariantList& params, QString* error);

    // A write transaction (BEGIN IMMEDIATE) as db::Transaction makes it, with kept statements;
    // rolled back when it goes unless commit() succeeded.
    class Transaction
    {
    public:
        Transaction(RunStatements& statements, db::Connection& conn);
        ~Transaction() { rollback(); }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        [[nodiscard]] bool commit(QString* error);
        void rollback();

    private:
        RunStatements& m_statements;
        db::Connection& m_conn;
        bool m_active = false;
        QString m_error;
    };

    // The tables in which a hard bounce or a global unsubscribe is marked (ListTables with
    // ListRule::ResponseMarks), read again only after the lists database's schema changed.
    QStringList responseMarkTables(QString* error);
    // TableExists on the lists database.
    bool listTableExists(const QString& table);

private:
    db::Connection& m_lists;
    std::map<std::pair<const db::Connection*, QString>, std::unique_ptr<db::Statement>> m_kept;
    std::optional<qint64> m_tablesVersion;
    QStringList m_tables;
};

} // namespace mailsift
