#pragma once

#include <QList>
#include <QPageLayout>
#include <QString>

#include <optional>

// Report definitions: XML files of our own format in the program folder. A definition names the
// report, its page, the lines above the rows and the columns of its rows; values come from the
// record source (column="...") or from text fields the caller fills (field="...").
namespace report {

// How a value is written: as stored, or a stored date in the general date format.
enum class ValueFormat
{
    Text,
    Date,
};

// One line "caption value" above the rows; the value comes from a text field, from a column of
// the first record, or is fixed text.
struct ReportLine
{
    QString caption;
    QString field;
    QString column;
    QString text;
    ValueFormat format = ValueFormat::Text;
};

// One column of the rows.
struct ReportColumn
{
    QString caption;
    QString column;
    ValueFormat format = ValueFormat::Text;
    int width = 20; // share of the page width, and characters in the text export
    bool alignRight = false;
};

struct ReportDefinition
{
    QString name; // the name it is loaded under
    QString title; // the heading of each page
    QPageLayout pageLayout;
    QString fontFamily;
    double fontSize = 10;
    QList<ReportLine> header; // under the title on every page
    QList<ReportLine> record; // from the first record, on the first page
    QList<ReportColumn> columns; // none: the report has no rows of its own
    int rowsPerPage = 40;
    QString emptyText; // in place of the rows when there are none
};

// Reads the report of that name from a definition file. nullopt with the reason when the file
// is missing, is no definition or holds no report of that name.
std::optional<ReportDefinition>
loadDefinition(const QString& path, const QString& reportName, QString* error = nullptr);
// The same from the file's bytes (`source` names it in errors).
std::optional<ReportDefinition>
parseDefinition(const QByteArray& xml, const QString& reportName, const QString& source, QString* error = nullptr);

} // namespace report
