#pragma once

#include "platform/db/Connection.h"
#include "platform/report/PagedDocument.h"
#include "platform/report/ReportDefinition.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>

namespace report {

// How the engine writes values it must format.
struct ReportOptions
{
    // A stored date as the user reads it; empty: the locale's short date and time.
    std::function<QString(const QDateTime&)> dateText;
};

// A report opened on its data: the definition, the text fields the caller filled and the rows of
// the record source. The rows are copied once into a temporary table of the report's own
// connection, so pages are read by row number and never all at once, whatever the list's size.
// Every value is text from here on: nothing of it is ever read as markup.
class Report final : public PagedDocument
{
public:
    // Opens `databasePath`, runs `recordSource` (one statement that only reads, fixed text of the
    // program) and checks that every field and column the definition shows is there.
    static std::unique_ptr<Report> open(ReportDefinition definition,
                                        const QString& databasePath,
                                        const QString& recordSource,
                                        QHash<QString, QString> fields,
                                        ReportOptions options = {},
                                        QString* error = nullptr);
    ~Report() override;

    const ReportDefinition& definition() const { return m_definition; }
    qint64 rowCount() const { return m_rowCount; }
    int rowsOnPage(int index) const;

    // The header lines (every page) and the record lines (first page) as caption and value.
    const QList<QPair<QString, QString>>& headerLines() const { return m_headerLines; }
    const QList<QPair<QString, QString>>& recordLines() const { return m_recordLines; }
    QStringList columnCaptions() const;

    // Calls `row` with the texts of rows [first, first + count) in column order; `row` returning
    // false stops early. False with the reason when the rows cannot be read.
    [[nodiscard]] bool
    readRows(qint64 first, qint64 count, const std::function<bool(const QStringList&)>& row, QString* error) const;

    QString title() const override { return m_definition.title; }
    int pageCount() const override;
    QPageLayout pageLayout() const override { return m_definition.pageLayout; }
    std::unique_ptr<QTextDocument> page(int index, QPaintDevice& device, QString* error) const override;

private:
    Report() = default;
    QString valueText(const QVariant& value, ValueFormat format) const;

    ReportDefinition m_definition;
    ReportOptions m_options;
    mutable db::Connection m_conn;
    QString m_table;
    QList<int> m_columnIndexes; // the definition's columns in the snapshot's columns
    qint64 m_rowCount = 0;
    QList<QPair<QString, QString>> m_headerLines;
    QList<QPair<QString, QString>> m_recordLines;
};

} // namespace report
