#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3;

namespace db {

// One SQLite database file. Every connection runs in WAL mode with a 10 s busy timeout, so the
// three programs can share the files; the engine arbitrates between them.
class Connection
{
public:
    enum class OpenMode
    {
        Existing, // the file must exist
        Create, // create the file when missing
        ReadOnly,
    };

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file; a file that is not an SQLite database fails here with a clear message.
    [[nodiscard]] bool open(const QString& path, QString* error = nullptr, OpenMode mode = OpenMode::Existing);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const QString& path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

    // Runs SQL without results; several statements separated by ';' are allowed here, so only
    // fixed text of the program may come this way, never outside input.
    [[nodiscard]] bool exec(const QString& sql, QString* error = nullptr);

    qint64 lastInsertId() const;
    int changes() const;
    QString lastError() const;

    // Tables of the file other than SQLite's own (sqlite_%), in the order of their names.
    QStringList userTables(QString* error = nullptr) const;
    bool tableExists(const QString& table) const;
    // Column names of a table in their defined order; empty when the table is missing.
    QStringList columns(const QString& table) const;
    // The defined size of a text column, read from its declared type ("TEXT(100)" -> 100).
    std::optional<int> columnSize(const QString& table, const QString& column) const;

    // Copies the whole database to a new file (VACUUM INTO); the target must not exist.
    [[nodiscard]] bool backupTo(const QString& target, QString* error = nullptr);

private:
    sqlite3* m_db = nullptr;
    QString m_path;
};

// Checks that SQL is a single statement that only reads (a user's own filter condition is SQL by
// purpose; this keeps it from writing or from smuggling in a second statement).
[[nodiscard]] bool isReadOnlyQuery(Connection& conn, const QString& sql, QString* error = nullptr);

} // namespace db
