#pragma once

#include "common/core/SettingKeys.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <optional>

namespace db {
class Connection;
}

// The settings row of the master database (tblConfiguration), the one place every program reads and
// writes it. Read once, then typed values by column name (names compare without case); the names
// are in SettingKeys.h.
namespace core {

class Configuration
{
public:
    // The first row; nullopt (and why) when the table holds no row or cannot be read. Each caller
    // may word the missing row as it always has.
    static std::optional<Configuration>
    read(db::Connection& master,
         QString* error,
         const QString& noRowText = QStringLiteral("tblConfiguration holds no row"));

    bool has(const QString& column) const;
    // The stored value; an invalid QVariant for a column the row does not have.
    QVariant value(const QString& column) const;
    bool isNull(const QString& column) const;
    // Null (or a column the row lacks) reads as the fallback.
    QString text(const QString& column, const QString& whenNull = {}) const;
    qint64 number(const QString& column, qint64 whenNull = 0) const;
    // A yes/no setting: only a stored 0 or Null is "no" (a ticked box is -1, older rows hold 1).
    bool flag(const QString& column) const;
    // The row's columns in table order.
    const QStringList& columns() const { return m_columns; }

private:
    QStringList m_columns;
    QHash<QString, QVariant> m_values; // keyed by the lower-case column name
};

using ConfigurationValues = QList<QPair<QString, QVariant>>;

// Stores settings into the row, all in one statement. Column names are the program's own, never
// outside input; a name the row does not have is refused. False (and why) when nothing was stored.
bool writeConfiguration(db::Connection& master, const ConfigurationValues& values, QString* error);
// Adds to a number setting (the running message count) without reading it first.
bool addToConfiguration(db::Connection& master, const QString& column, qint64 amount, QString* error);

} // namespace core
