#pragma once

#include "postvane/lists/Progress.h"

#include <QByteArray>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace db {
class Connection;
class Statement;
} // namespace db

// The delimited files the list window writes (list export, purge export): UTF-8, CR LF after every
// line, "," or TAB between values, a value quoted (RFC 4180) only when it holds the separator, a
// quote or a line break. Dates and numbers as the user's locale writes them.
namespace lists {

enum class ExportFormat
{
    Comma,
    Tab,
};

// "Comma Delimited", "Tab Delimited", in the order of ExportFormat.
QStringList exportFormatNames();
char separatorOf(ExportFormat format);

// A value as it stands in the file: quoted, with inner quotes doubled, only when it must be.
QByteArray quoteField(const QByteArray& utf8, char separator);

// The 28 columns of the list window, in its order: EmailAddress ... UnsubscribeDate, ID.
QStringList listWindowColumns();

// Turns stored values into the file's text: Null is empty; a date column's stored date in the
// general date format (the date alone at midnight); a number in the locale's decimals without
// group separators; text as it is.
class ValueFormatter
{
public:
    // The columns the values come in, named as in the list table.
    explicit ValueFormatter(const QStringList& columns);
    // The exported text of the value of column `column` (0-based).
    QString text(const QVariant& value, int column);
    // Whether the column's stored text is exported as it stands.
    bool isPlainText(int column) const { return m_kinds.at(size_t(column)) == Kind::Text; }

private:
    enum class Kind
    {
        Text,
        Date,
        Number,
    };
    Kind kindOf(const QString& column) const;
    QString dateText(const QString& stored);
    QString numberText(double value) const;

    QLocale m_locale;
    std::vector<Kind> m_kinds; // each column's, found once rather than on every value
    // Lists hold few distinct days and times, so each is formatted once.
    QHash<qint64, QString> m_days;
    QHash<int, QString> m_times;
};

// A delimited file written whole or not at all (QSaveFile): until commit() the old file, if any,
// stays as it was.
class DelimitedFile
{
public:
    DelimitedFile(const QString& path, ExportFormat format);
    [[nodiscard]] bool open(QString* error);
    void writeRow(const QStringList& values);
    // A row field by field: its fields in order (UTF-8), then endRow().
    void writeField(QByteArrayView utf8);
    void endRow();
    // Writes everything and replaces the file; false (nothing changed) when any write failed.
    [[nodiscard]] bool commit(QString* error);
    void cancel();

private:
    bool flush();

    QSaveFile m_file;
    char m_separator;
    QByteArray m_buffer;
    int m_fieldsInRow = 0;
    bool m_failed = false;
};

// Writes the header, then each row of the query with its values in the query's column order.
// `written` counts the rows; the progress is told every few thousand rows.
[[nodiscard]] bool writeRows(DelimitedFile& file,
                             db::Statement& query,
                             const QStringList& header,
                             qint64 total,
                             const Progress& progress,
                             qint64* written,
                             QString* error);

// The list window's query on a list under its filter (a condition without WHERE; empty for the
// whole list), checked to be one statement that only reads.
std::optional<QString>
listWindowQuery(db::Connection& lists, const QString& list, const QString& filter, QString* error);

// The list export: the list window's rows of the list under its filter, with the field names as
// header. Returns the number of rows written; the file is replaced only when all were written.
std::optional<qint64> exportList(db::Connection& lists,
                                 const QString& list,
                                 const QString& filter,
                                 const QString& path,
                                 ExportFormat format,
                                 const Progress& progress,
                                 QString* error);

} // namespace lists
