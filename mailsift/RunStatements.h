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
#include <vector>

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
    // rolled back when it goes unless commit() succeeded. While grouping, it is a savepoint inside
    // the group's transaction: its commit keeps its writes for the group's commit, its rollback
    // undoes its own writes only.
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
        bool m_savepoint = false;
        QString m_error;
    };

    // Grouping: the writes of several messages share one transaction per database, begun at the
    // first write and ended by commitGroup(). One commit per message would cost a lock and a WAL
    // write each; a group costs them once.
    void setGrouping(bool grouping) { m_grouping = grouping; }
    bool hasOpenGroup() const { return !m_open.empty(); }
    // Commits every open group transaction; false (with why) when one of them is lost or its
    // commit failed: then none of the group's writes count (a database committed before the
    // failure keeps its writes, which the group's messages write again when handled again).
    [[nodiscard]] bool commitGroup(QString* error);
    // True when the engine has undone a group transaction on its own (a full disk, an I/O error).
    bool groupLost() const;

    // The tables in which a hard bounce or a global unsubscribe is marked (ListTables with
    // ListRule::ResponseMarks), read again only after the lists database's schema changed.
    QStringList responseMarkTables(QString* error);
    // TableExists on the lists database.
    bool listTableExists(const QString& table);

private:
    [[nodiscard]] bool joinGroup(db::Connection& conn, QString* error);

    db::Connection& m_lists;
    bool m_grouping = false;
    std::vector<db::Connection*> m_open; // connections with an open group transaction
    bool m_lost = false;
    std::map<std::pair<const db::Connection*, QString>, std::unique_ptr<db::Statement>> m_kept;
    std::optional<qint64> m_tablesVersion;
    QStringList m_tables;
};

} // namespace mailsift
