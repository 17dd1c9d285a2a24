#pragma once

#include "platform/db/Connection.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

struct sqlite3_stmt;

namespace db {

// One prepared statement. Outside values reach SQL only through bind(); a prepare error is kept
// and reported by the first next() or run().
class Statement
{
public:
    Statement(Connection& conn, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    const QString& error() const { return m_error; }
    bool hasError() const { return !m_error.isEmpty(); }

    // Parameters count from 1. A bool binds as -1/0 (the yes/no convention of the databases),
    // a QDateTime as the stored date text, a null QVariant as NULL.
    Statement& bind(int index, const QVariant& value);
    Statement& bind(int index, const QString& value);
    // Text already in UTF-8, bound as it is.
    Statement& bindUtf8(int index, QByteArray utf8);
    Statement& bind(int index, const char* value) { return bind(index, QString::fromUtf8(value)); }
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, qint64(value)); }
    Statement& bind(int index, double value);
    Statement& bindNull(int index);
    // Binds a list of values to parameters 1..n.
    Statement& bindAll(const QVariantList& values);

    // Steps to the next row: true while there is one; false at the end or on an error (see error()).
    [[nodiscard]] bool next();
    // Runs a statement that returns no rows (any rows are stepped over).
    [[nodiscard]] bool run(QString* error = nullptr);
    // Resets for another run with new bindings (bindings are kept until rebound).
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    int columnIndex(const QString& name) const; // -1 when missing; names compare without case
    QStringList columnNames() const;

    // Values of the current row. Integers come as qint64, reals as double, text as QString,
    // NULL as a null QVariant.
    QVariant value(int column) const;
    // A text column's bytes as stored (UTF-8), valid until the next step; false when it holds no text.
    bool textBytes(int column, QByteArrayView* bytes) const;
    QVariant value(const QString& name) const;
    bool isNull(int column) const;
    QString text(int column) const;
    QString text(const QString& name) const;
    qint64 integer(int column) const;
    qint64 integer(const QString& name) const;

private:
    void setError(const QString& text);

    Connection* m_conn;
    sqlite3_stmt* m_stmt = nullptr;
    QString m_sql;
    QString m_error;
    // The UTF-8 of each bound text, kept while bound so that SQLite need not copy it.
    std::vector<QByteArray> m_texts;
};

// Convenience: the first column of the first row, or a null QVariant (error reported).
QVariant scalar(Connection& conn, const QString& sql, const QVariantList& params = {}, QString* error = nullptr);
// Convenience: runs one statement with bound values.
[[nodiscard]] bool
execute(Connection& conn, const QString& sql, const QVariantList& params = {}, QString* error = nullptr);

} // namespace db
