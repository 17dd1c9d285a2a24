#pragma once

#include "postvane/campaigns/ScheduleTime.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace db {
class Connection;
class Statement;
} // namespace db
namespace textreader {
class TextReader;
}

// The logic of the list and suppression-list imports, without windows.
namespace imports {

enum class ColumnKind
{
    Text, // cut to the column's defined size
    Date,
    Number,
    Currency,
};

struct ImportColumn
{
    const char* column;
    const char* combo; // the field combo of the list import window
    const char* caption; // its label
    ColumnKind kind;
};

inline constexpr int importColumnCount = 24;

// The importable columns of a mailing list, in the order the import writes them.
inline constexpr std::array<ImportColumn, importColumnCount> importColumns = {{
    {"EmailAddress", "clbEmailAddress", "Email Address", ColumnKind::Text},
    {"CCEmailAddress", "clbCCEmailAddress", "CC Email Address", ColumnKind::Text},
    {"AddressLine1", "clbAddressLine1", "Address Line 1", ColumnKind::Text},
    {"AddressLine2", "clbAddressLine2", "Address Line 2", ColumnKind::Text},
    {"City", "clbCity", "City", ColumnKind::Text},
    {"Company", "clbCompany", "Company", ColumnKind::Text},
    {"Country", "clbCountry", "Country", ColumnKind::Text},
    {"FaxNumber", "clbFaxNumber", "Fax Number", ColumnKind::Text},
    {"FirstName", "clbFirstName", "First Name", ColumnKind::Text},
    {"LastName", "clbLastName", "Last Name", ColumnKind::Text},
    {"MobileNumber", "clbMobileNumber", "Mobile Number", ColumnKind::Text},
    {"PhoneNumber", "clbPhoneNumber", "Phone Number", ColumnKind::Text},
    {"State", "clbState", "State", ColumnKind::Text},
    {"ZipCode", "clbZipCode", "Zip Code", ColumnKind::Text},
    {"Title", "clbTitle", "Title", ColumnKind::Text},
    {"Occupation", "clbOccupation", "Occupation", ColumnKind::Text},
    {"UnsubscribeDate", "clbUnsubscribeDate", "Unsubscribe Date", ColumnKind::Date},
    {"Currency", "clbCurrency", "Currency", ColumnKind::Currency},
    {"Numeric1", "clbNumeric1", "Numeric 1", ColumnKind::Number},
    {"Numeric2", "clbNumeric2", "Numeric 2", ColumnKind::Number},
    {"Numeric3", "clbNumeric3", "Numeric 3", ColumnKind::Number},
    {"Text1", "clbText1", "Text 1", ColumnKind::Text},
    {"Text2", "clbText2", "Text 2", ColumnKind::Text},
    {"Text3", "clbText3", "Text 3", ColumnKind::Text},
}};

// The position of a column in importColumns; -1 when it is none of them.
int importColumnIndex(const QString& column);

// Which field of each line fills each column of importColumns: 1..n, 0 when not imported.
using FieldMap = std::array<int, importColumnCount>;

enum class ImportMethod
{
    Record, // one stored row per line, committed as the import goes
    Bulk, // every line in one transaction: all rows or none
};

// One import: what goes where.
struct ImportJob
{
    QString table;
    QString filePath;
    FieldMap fields{};
    // The field names of the first line as the window offered them; the bulk method finds each
    // mapped field in the file by this name.
    QStringList headerNames;
    ImportMethod method = ImportMethod::Record;
    campaigns::DateOrder dateOrder = campaigns::DateOrder::MonthFirst;
};

// The first line of an import file, checked.
struct HeaderLine
{
    enum class Result
    {
        Ok,
        Missing, // no such file
        HasAt, // an "@": a data line, so the file has no header line
        Unreadable,
    };
    Result result = Result::Unreadable;
    QStringList fields; // Ok: the field names in file order
    QString error; // Unreadable: why
};
HeaderLine checkHeaderLine(const QString& path);

// The file's texts that the windows show.
inline constexpr const char* fileMissingText = "The file you specified does not exist";
inline constexpr const char* noHeaderText =
    "The file you selected for importing has invalid characters in the first line which usually means that field "
    "name headers do not exist.  The first line of the text file must include field headers to continue.";

// True when the lists database holds a table of that name, letter case ignored (the internal
// tables count too: no new list may take their names).
bool ListExists(db::Connection& lists, const QString& name);

// Drops the list table a failed import made.
[[nodiscard]] bool dropImportedList(db::Connection& lists, const QString& table, QString* error);

// tblConfiguration.AlternateImportMode; nullopt (and why) when it cannot be read.
std::optional<bool> readAlternateImportMode(db::Connection& master, QString* error = nullptr);

// What an import did with the lines of its file, told at its end.
struct ImportTally
{
    struct UnreadValue
    {
        qint64 line;
        QString field;
        QString text;
    };
    // How many values that could not be read are named.
    static constexpr int namedUnreadValues = 5;

    qint64 added = 0;
    qint64 withoutAddress = 0; // added rows whose address field is empty
    qint64 valuesCut = 0;
    qint64 unreadDates = 0;
    std::vector<UnreadValue> firstUnreadDates;
    qint64 tooLong = 0; // lines skipped for their length
    std::vector<qint64> firstTooLong;
    qsizetype maxLineBytes = 0;
    // What the clean-up at the end took out of the list again.
    bool deduped = false;
    qint64 duplicatesRemoved = 0;
    qint64 withoutAddressRemoved = 0;
    qint64 suppressedRemoved = 0;
    std::optional<qint64> gained; // rows the list holds more than before; unknown when it could not be counted
};

// The sentences that follow "Import complete.": rows added and skipped, values cut, dates that
// could not be read, rows the clean-up removed and what the list gained.
QString importSummary(const ImportTally& tally);

// Writes one list row per data line of the reader. The record method stores what each field
// holds (empty text stays empty text, an empty number is 0); the bulk method stores an empty
// field as Null (except ZipCode, which is empty text) as the bulk statement always did. A date
// that cannot be read is counted; in UnsubscribeDate or BounceDate it still marks the row, with
// the import's own date and time, so that nobody who left a list elsewhere is mailed.
class RowWriter
{
public:
    RowWriter();
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Reads the sizes of the mapped columns from the table and prepares the insert.
    [[nodiscard]] bool prepare(db::Connection& lists, const ImportJob& job, QString* error);
    // Bulk method: finds each mapped field in the file's first line by its name (the field the
    // user chose when names repeat). Fails when a name is not there.
    [[nodiscard]] bool matchHeader(const textreader::TextReader& reader, QString* error);
    // Stores the reader's current line as a new row; addedDate is the stored date text. The bulk
    // method stores its rows several at a time: flush() stores the ones still held.
    [[nodiscard]] bool write(const textreader::TextReader& reader, const QString& addedDate, QString* error);
    [[nodiscard]] bool flush(QString* error);
    // The prepared insert (names only; every value is bound).
    const QString& sql() const { return m_sql; }
    const ImportTally& tally() const { return m_tally; }

private:
    struct Mapped
    {
        int column; // index into importColumns
        int field; // 1-based field of the line
        int size; // defined size of a text column, 0 when none
        QString name; // the field's name in the first line
    };
    // A row's value before it is bound.
    struct Value
    {
        enum class Kind
        {
            Null,
            Text,
            Number,
        };
        Kind kind = Kind::Null;
        QByteArray utf8;
        double number = 0;
        void setText(QByteArray text)
        {
            kind = Kind::Text;
            utf8 = std::move(text);
        }
    };
    void dateValue(Value& value, const Mapped& mapped, const QString& text, qint64 line, const QString& addedDate);
    void bindRow(db::Statement& insert, int firstParameter, const Value* values) const;
    bool runBatch(QString* error);

    ImportTally m_tally;
    std::vector<Mapped> m_mapped;
    std::unique_ptr<db::Statement> m_insert;
    std::unique_ptr<db::Statement> m_batchInsert; // bulk: several rows a statement
    std::vector<Value> m_pending; // bulk: the rows not yet stored, one after the other
    int m_pendingRows = 0;
    QString m_addedDate; // the last AddedDate text, and its UTF-8
    QByteArray m_addedDateUtf8;
    ImportJob m_job;
    QString m_sql;
};

} // namespace imports
